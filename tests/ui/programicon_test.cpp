/*
 * Compares the icon drawn in code with the installed PNG, pixel by pixel, and checks that the icon
 * offers the same sizes. Both tests take the sizes from one macro list, so a size added there
 * needs its PNG too.
 */
#include "window/programicon.h"

#include <QTest>
#include <cstdlib>

namespace clockwatch {

class ProgramIconTest : public QObject {
  Q_OBJECT

 private slots:
  void drawsWhatTheInstalledPngsShow_data() {
    QTest::addColumn<int>("size");
    for (const int size : {CLOCKWATCH_ICON_SIZES}) QTest::addRow("%d px", size) << size;
  }

  // The window draws its icon itself; the launcher shows the PNGs. They must be the same picture.
  void drawsWhatTheInstalledPngsShow() {
    QFETCH(int, size);
    // One argument fills both places of %1: 48 gives "48x48".
    const QString png =
        QStringLiteral(CLOCKWATCH_ICON_DIR "/%1x%1/" CLOCKWATCH_APP_ID ".png").arg(size);
    const QImage installed = QImage(png).convertToFormat(QImage::Format_ARGB32);
    // A PNG that fails to load stays null through the conversion, so it is caught here.
    QVERIFY2(!installed.isNull(), qPrintable(png));
    const QImage drawn = ProgramIconImage(size).convertToFormat(QImage::Format_ARGB32);
    // A mismatch ends the test here, before the loops could read outside the smaller image.
    QCOMPARE(drawn.size(), installed.size());
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb a = drawn.pixel(x, y);
        const QRgb b = installed.pixel(x, y);
        // The worst channel decides: alphas of 255 and 252 differ by 3 and fail, even if the
        // colours agree.
        const int difference =
            std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        QVERIFY2(difference <= 2, qPrintable(QStringLiteral("pixel %1,%2: drawn %3, installed %4")
                                                 .arg(x)
                                                 .arg(y)
                                                 .arg(a, 8, 16)
                                                 .arg(b, 8, 16)));
      }
    }
  }

  void carriesEverySize() {
    const QList<QSize> sizes = ProgramIcon().availableSizes();
    // Further sizes in the icon do no harm.
    for (const int size : {CLOCKWATCH_ICON_SIZES}) QVERIFY(sizes.contains(QSize(size, size)));
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::ProgramIconTest)
#include "programicon_test.moc"
