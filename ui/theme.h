// The window's dark theme: the palette, the application style sheet, the
// three small icon files it refers to, and the application icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>
#include <utility>

namespace kvo::ui {

inline constexpr const char* BG = "#11161f";
inline constexpr const char* BG2 = "#1a2230";
inline constexpr const char* BG3 = "#212b3b";
inline constexpr const char* BORDER = "#2e3a4d";
inline constexpr const char* BORDER2 = "#3a4a63";
inline constexpr const char* FG = "#e8eef7";
inline constexpr const char* FG2 = "#93a1b5";
inline constexpr const char* GOLD = "#d4a017";
inline constexpr const char* GOLD2 = "#f0c040";
inline constexpr const char* GREEN = "#2ea043";
inline constexpr const char* RED = "#f85149";
inline constexpr const char* BLUE = "#388bfd";
inline constexpr const char* CYAN = "#0e9db0";
inline constexpr const char* ORANGE = "#d97706";
inline constexpr const char* AMBER = "#e3b341";  // figures that are not current
inline constexpr const char* LINE = "#2a3648";   // a quiet edge: an input's border, a hover

// Version of the saved column layouts; layouts of any other version are discarded.
inline constexpr int HEADER_VER = 14;

// The application icon: a 48 x 48 RGBA PNG, standard Base64.
extern const char* const KVO_ICON_B64;

// The icon scaled to size x size, smoothly, keeping its aspect ratio.
QPixmap kvo_pixmap(int size = 20);

// Paths (forward slashes) of the arrow and check-mark images in the temporary
// folder's "kvo_manager"; drawn when missing, never redrawn.
std::pair<QString, QString> spin_arrows();
QString check_icon();

// The paths above, drawn once for the process.
const QString& spin_up_icon_path();
const QString& spin_down_icon_path();
const QString& check_icon_path();

// Draws the application with Qt's Fusion style, under the theme's style sheet,
// on every system: the Windows styles draw a check box of their own behind the
// sheet's in the item views, and Fusion is the look the Linux build shows.
void use_fusion_style();

// The application style sheet, assembled once from the palette and the icon
// paths. The window's parts take their look from it by object name (and the
// dialogs' labels by their "kind" property): no widget carries a sheet of its
// own, except where its look changes at run time.
const QString& app_style_sheet();

// Style sheet of the management table's row buttons, which pick their look by
// their "cell" property: "primary", "danger", "green", "orange", "cyan" (action
// buttons), "detail" (the neutral "详情" button) or "starting" (the disabled
// "启动中" in place of "打开" while a terminal starts).
QString cell_buttons_sheet();

// The looks of the "全局风控" button while the floating-loss alarm is up:
// steady (raised), and the two phases of its blinking.
enum class AlarmLook { steady, bright, dim };
QString alarm_button_style(AlarmLook look);
// The "算法交易" button's look once switched: green while on, red while off.
QString algo_button_style(bool on);
// Symbols drawn as icons, never as font glyphs (a font under Wine may lack
// them): the small down arrow of a button that opens a menu, in the text
// colour, and the style's warning sign.
QIcon menu_arrow_icon();
QIcon warning_icon();

// The window's title and the line under it, as rich text in the theme's colours.
QString app_title_html();
// A summary card's figure: bold, font_px pixels, in `colour`.
QString card_value_style(const QString& colour, int font_px);

}  // namespace kvo::ui
