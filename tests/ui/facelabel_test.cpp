#include "window/facelabel.h"

#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <memory>
#include <vector>

namespace clockwatch {
namespace {

constexpr QSize kLabelSize(193, 33);

QFont FaceFont(bool italic = false) {
  QFont font(QStringLiteral("IPAPGothic"));
  font.setPointSizeF(23.5);
  font.setItalic(italic);
  return font;
}

// A window holding one label at its top left, as the clock's window holds its face.
template <typename Label>
struct Window {
  explicit Window(const QString& text, bool italic = false) : label(new Label(text, &window)) {
    label->setGeometry(QRect(QPoint(0, 0), kLabelSize));
    label->setFont(FaceFont(italic));
    window.resize(kLabelSize + QSize(20, 10));
    window.show();
  }
  // What the window system was given: the window's backing store, as painted.
  QImage Shown() const {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  QWidget window;
  Label* label;
};

// Keeps the rectangles of the paint events a widget gets.
class PaintRecorder final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> painted;
};

}  // namespace

class FaceLabelTest : public QObject {
  Q_OBJECT

 private slots:
  void looksAsALabelWithTheSameTextWould_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("italic");
    QTest::newRow("a second passes") << QStringList{"01:45:08 pm", "01:45:09 pm"} << false;
    QTest::newRow("a minute passes") << QStringList{"01:45:59 pm", "01:46:00 pm"} << false;
    QTest::newRow("noon: am becomes pm, a new width")
        << QStringList{"11:59:59 am", "12:00:00 pm"} << false;
    QTest::newRow("the count grows by a digit") << QStringList{"9", "10"} << false;
    QTest::newRow("clock to stopwatch and back")
        << QStringList{"01:45:08 pm", "0", "01:45:10 pm"} << false;
    QTest::newRow("every digit in every place")
        << QStringList{"12:00:00 am", "11:11:11 am", "08:28:38 pm", "07:47:57 am", "10:10:10 pm"}
        << false;
    // Slanted glyphs reach past their advances, into the characters next to them.
    QTest::newRow("a slanted face")
        << QStringList{"01:45:08 pm", "01:45:09 pm", "01:45:10 pm", "01:45:11 pm"} << true;
  }

  // After any sequence of texts, the window shows what a QLabel with the last of them shows: the
  // parts painted again fit the parts left alone pixel for pixel.
  void looksAsALabelWithTheSameTextWould() {
    QFETCH(QStringList, texts);
    QFETCH(bool, italic);
    Window<FaceLabel> face(texts.front(), italic);
    QVERIFY(QTest::qWaitForWindowExposed(&face.window));
    for (const QString& text : texts) {
      face.label->setText(text);
      QCoreApplication::processEvents();
    }
    Window<QLabel> reference(texts.back(), italic);
    reference.label->setAlignment(Qt::AlignCenter);
    QVERIFY(QTest::qWaitForWindowExposed(&reference.window));
    QCOMPARE(face.Shown(), reference.Shown());
    QCOMPARE(face.label->text(), texts.back());
  }

  // Hidden, the label measures nothing. Shown again, it paints what changed against the text it
  // then shows, not against the one it had before it was hidden, which was as wide as the next.
  void looksAsALabelAfterBeingHidden() {
    Window<FaceLabel> face(QStringLiteral("11:59:59 am"));
    QVERIFY(QTest::qWaitForWindowExposed(&face.window));
    face.label->setText(QStringLiteral("11:59:58 am"));
    face.label->hide();
    face.label->setText(QStringLiteral("12:00:00 pm"));
    face.label->show();
    QCoreApplication::processEvents();
    face.label->setText(QStringLiteral("11:59:57 am"));
    QCoreApplication::processEvents();
    Window<QLabel> reference(QStringLiteral("11:59:57 am"));
    reference.label->setAlignment(Qt::AlignCenter);
    QVERIFY(QTest::qWaitForWindowExposed(&reference.window));
    QCOMPARE(face.Shown(), reference.Shown());
  }

  // The face is painted while the tick is handled, not on a later pass of the event loop, only
  // where it changed, and over its own background: what lies beneath it is not painted again.
  void paintsOnlyWhatChangedAndAtOnce() {
    Window<FaceLabel> face(QStringLiteral("01:45:08 pm"));
    QVERIFY(QTest::qWaitForWindowExposed(&face.window));
    QCoreApplication::processEvents();
    PaintRecorder recorder;
    face.label->installEventFilter(&recorder);
    PaintRecorder beneath;
    face.window.installEventFilter(&beneath);

    face.label->setText(QStringLiteral("01:45:09 pm"));
    QVERIFY(beneath.painted.empty());
    QCOMPARE(recorder.painted.size(), std::size_t{1});
    const QRect second = recorder.painted.front();
    QVERIFY2(second.width() < kLabelSize.width() / 4, qPrintable(QString::number(second.width())));
    QCOMPARE(second.height(), kLabelSize.height());

    recorder.painted.clear();
    face.label->setText(QStringLiteral("01:45:09 pm"));
    QCoreApplication::processEvents();
    QVERIFY(recorder.painted.empty());
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::FaceLabelTest)
#include "facelabel_test.moc"
