// The floor for a clock built on Qt 6 Widgets: the smallest program that shows what clockwatch
// shows in clock mode (a menu bar with the two entries, the clock text in the same fonts, a hidden
// button) with a plain 1000 ms timer. Built only to be measured against.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTime>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("時計"));
  window.menuBar()->setNativeMenuBar(false);
  window.menuBar()->addAction(QStringLiteral("時計"));
  window.menuBar()->addAction(QStringLiteral("ストップウォッチ"));

  auto* client = new QWidget(&window);
  client->setFixedSize(196, 67);
  window.setCentralWidget(client);

  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPointSizeF(26.25);
  auto* label = new QLabel(client);
  label->setGeometry(0, 0, 193, 33);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(font);
  font.setPointSizeF(9.75);
  auto* button = new QPushButton(QStringLiteral("スタート"), client);
  button->setGeometry(24, 40, 145, 27);
  button->setFont(font);
  button->hide();

  const auto show_time = [label] {
    label->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss ap")));
  };
  show_time();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, label, show_time);
  timer.start(1000);

  window.show();
  return QApplication::exec();
}
