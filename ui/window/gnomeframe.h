#pragma once

#include <QRgb>
#include <QtGlobal>

namespace clockwatch {

// The frame GNOME's mutter draws round an X11 window, as read off its pixels: the title bar the
// window draws itself where the compositor draws none is drawn the same. GNOME's look changed
// between the Debian releases the program is built for, and each is told by the Qt of the same
// release: Debian 12 has Qt 6.4 with GNOME 43, Debian 13 Qt 6.8 with GNOME 48.
struct GnomeFrame {
  // The bar's height above the 1 px line beneath it, and how many of its rows at the top are a
  // light highlight rather than the gradient.
  int bar_height;
  int highlight_rows;
  // Active: the highlight, the gradient from top to bottom, and the line.
  QRgb highlight;
  QRgb top;
  QRgb bottom;
  QRgb line;
  // Inactive: the highlight, the bar (one colour) and the line.
  QRgb inactive_highlight;
  QRgb inactive_bar;
  QRgb inactive_line;
  QRgb title;
  QRgb inactive_title;
  // The close box: the diameter of its round highlight, its colour under the pointer and while
  // pressed, and the ring round it (transparent where there is none).
  int close_target;
  QRgb hover;
  QRgb pressed;
  QRgb ring;
};

inline constexpr GnomeFrame kGnome43{36,
                                     1,
                                     qRgb(249, 248, 248),
                                     qRgb(225, 222, 219),
                                     qRgb(218, 214, 210),
                                     qRgb(191, 184, 177),
                                     qRgb(253, 253, 253),
                                     qRgb(246, 245, 244),
                                     qRgb(213, 208, 204),
                                     qRgb(46, 52, 54),
                                     qRgb(146, 149, 149),
                                     28,
                                     qRgb(248, 248, 247),
                                     qRgb(214, 209, 205),
                                     qRgb(206, 200, 195)};

inline constexpr GnomeFrame kGnome48{38,
                                     0,
                                     qRgb(225, 222, 219),
                                     qRgb(225, 222, 219),
                                     qRgb(218, 214, 210),
                                     qRgb(191, 184, 177),
                                     qRgb(246, 245, 244),
                                     qRgb(246, 245, 244),
                                     qRgb(213, 208, 204),
                                     qRgb(46, 52, 54),
                                     qRgb(146, 149, 149),
                                     30,
                                     qRgb(209, 204, 199),
                                     qRgb(186, 179, 171),
                                     qRgba(0, 0, 0, 0)};

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
inline constexpr const GnomeFrame& kGnomeFrame = kGnome48;
#else
inline constexpr const GnomeFrame& kGnomeFrame = kGnome43;
#endif

}  // namespace clockwatch
