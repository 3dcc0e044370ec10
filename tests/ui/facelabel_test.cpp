#include "facelabel.h"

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

QFont FaceFont() {
  QFont font(QStringLiteral("IPAPGothic"));
  font.setPointSizeF(23.5);
  return font;
}

// A window holding one label at its top left, as the clock's window holds its face.
template <typename Label>
struct Window {
  explicit Window(const QString& text) : label(new Label(text, &window)) {
    label->setGeometry(QRect(QPoint(0, 0), kLabelSize));
    label->setFont(FaceFont());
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
    QTest::newRow("a second passes") << QStringList{"01:45:08 pm", "01:45:09 pm"};
    QTest::newRow("a minute passes") << QStringList{"01:45:59 pm", "01:46:00 pm"};
    QTest::newRow("noon: am becomes pm, a new width") << QStringList{"11:59:59 am", "12:00:00 pm"};
    QTest::newRow("the count grows by a digit") << QStringList{"9", "10"};
    QTest::newRow("clock to stopwatch and back") << QStringList{"01:45:08 pm", "0", "01:45:10 pm"};
    QTest::newRow("every digit in every place")
        << QStringList{"12:00:00 am", "11:11:11 am", "08:28:38 pm", "07:47:57 am", "10:10:10 pm"};
  }

  // After any sequence of texts, the window shows what a QLabel with the last of them shows: the
  // parts painted again fit the parts left alone pixel for pixel.
  void looksAsALabelWithTheSameTextWould() {
    QFETCH(QStringList, texts);
    Window<FaceLabel> face(texts.front());
    QVERIFY(QTest::qWaitForWindowExposed(&face.window));
    for (const QString& text : texts) {
      face.label->setText(text);
      QCoreApplication::processEvents();
    }
    Window<QLabel> reference(texts.back());
    reference.label->setAlignment(Qt::AlignCenter);
    QVERIFY(QTest::qWaitForWindowExposed(&reference.window));
    QCOMPARE(face.Shown(), reference.Shown());
    QCOMPARE(face.label->text(), texts.back());
  }

  // The face is painted while the tick is handled, not on a later pass of the event loop, and only
  // where it changed.
  void paintsOnlyWhatChangedAndAtOnce() {
    Window<FaceLabel> face(QStringLiteral("01:45:08 pm"));
    QVERIFY(QTest::qWaitForWindowExposed(&face.window));
    QCoreApplication::processEvents();
    PaintRecorder recorder;
    face.label->installEventFilter(&recorder);

    face.label->setText(QStringLiteral("01:45:09 pm"));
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
