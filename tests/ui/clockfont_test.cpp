/*
 * Fits the clock's font to a label width with FitClockFont and checks the result against a
 * brute-force measurement of every time of day. The fitting test runs once for each face in its
 * data function, and a face that is not installed is skipped. A second test gives the fit ample
 * room and expects the font's size and families back unchanged.
 */
#include "window/clockfont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>

#include "clocktext.h"

namespace clockwatch {

class ClockFontTest : public QObject {
  Q_OBJECT

 private:
  // The label's width, in pixels.
  static constexpr int kLabelWidth = 193;
  static constexpr qreal kDesignPoints = 26.25;

  // Measures all 24 * 60 * 60 texts at the font's own size, taking no shortcut, so that the fit
  // can be judged against it.
  static qreal WidestOfAllClockTexts(const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (int hour = 0; hour < 24; ++hour) {
      for (int minute = 0; minute < 60; ++minute) {
        for (int second = 0; second < 60; ++second) {
          const QString text = QString::fromStdString(ClockText({hour, minute, second}));
          widest = std::max(widest, metrics.horizontalAdvance(text));
        }
      }
    }
    return widest;
  }

 private slots:
  void fitsEveryClockTextInTheLabel_data() {
    QTest::addColumn<QString>("face");
    QTest::newRow("IPA P Gothic") << QStringLiteral("IPAPGothic");
    QTest::newRow("VL P Gothic") << QStringLiteral("VL PGothic");
    QTest::newRow("Noto Sans CJK JP") << QStringLiteral("Noto Sans CJK JP");
    // Its digits differ in width: the widest pair of digits matters.
    QTest::newRow("Cantarell") << QStringLiteral("Cantarell");
    QTest::newRow("DejaVu Sans, where no Japanese face is installed")
        << QStringLiteral("DejaVu Sans");
  }

  void fitsEveryClockTextInTheLabel() {
    QFETCH(QString, face);
    // Qt would quietly put another face in place of a missing one. QSKIP ends this row only.
    if (!QFontDatabase::families().contains(face)) QSKIP("this face is not installed");
    QFont design(face);
    design.setPointSizeF(kDesignPoints);

    const QFont fitted = FitClockFont(design, kLabelWidth);
    // QFontInfo gives the face really used, where QFont would only repeat the one asked for.
    QCOMPARE(QFontInfo(fitted).family(), face);
    // Every one of the day's 86,400 texts fits, not only the candidates the fit rule measures...
    QVERIFY(WidestOfAllClockTexts(fitted) <= kLabelWidth);
    // ...and a quarter point more would not.
    if (fitted.pointSizeF() < kDesignPoints) {
      // Only a reduced size was limited by the label: a result of 23.5 points holds only if 23.75
      // overflows 193 pixels.
      QFont larger = fitted;
      larger.setPointSizeF(fitted.pointSizeF() + 0.25);
      QVERIFY(WidestOfAllClockTexts(larger) > kLabelWidth);
    }
    QCOMPARE(WidestClockTextWidth(fitted), WidestOfAllClockTexts(fitted));
  }

  void keepsTheDesignSizeWhereItFits() {
    QFont design(QStringLiteral("IPAPGothic"));
    design.setPointSizeF(kDesignPoints);
    QCOMPARE(FitClockFont(design, 400).pointSizeF(), kDesignPoints);
    QCOMPARE(FitClockFont(design, 400).families(), design.families());
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::ClockFontTest)
#include "clockfont_test.moc"
