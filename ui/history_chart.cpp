/*
 * Draws the history's equity curve and daily result bars with QPainter; both charts share
 * HoverChart's pointer handling. Under the pointer, HoverChart asks the subclass for the item at
 * that x and its text, and stores it in hover_, which the subclass's paint marks.
 * EquityChart::set_series works out the padded value range and the time span once. Its paint maps
 * times and values onto the plot rectangle. It fills one range tick per pixel column, then draws
 * the balance and equity lines one run at a time, from line_runs, through ColumnTracer. DayBars
 * scales each day's result against extent_ about the plot's vertical middle.
 */
#include "history_chart.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "history/history_settings.h"
#include "main_window.h"
#include "theme.h"

namespace kvo::ui {
namespace {

constexpr int LABEL_GAP = 6;  // between a value and the plot
// Height kept under the plot for the first and last time labels.
constexpr int BOTTOM_AXIS = 20;
// Margin on the sides that have no labels, and on every side of a compact chart.
constexpr int PAD = 8;

// t is seconds since the epoch, shown in local time; the days tier shows only the date, the other
// tiers the day and the time.
QString time_text(std::int64_t t, HistoryTier tier) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(t);
    return at.toString(tier == HistoryTier::days ? "yyyy-MM-dd" : "MM-dd HH:mm");
}

QString day_label(int day) {
    return QString::fromStdString(day_text(day));
}

// Values a little beyond the series', so that a flat line is not drawn on the edge.
std::pair<double, double> padded(double low, double high) {
    // A nearly flat series gets a fixed margin: low = high = 10000 gives room max(1, 100) = 100,
    // so the axis is 9900 to 10100. The range is then never zero, so y_of and paintEvent never
    // divide by zero.
    if (high - low < 0.01) {
        const double room = std::max(1.0, std::fabs(high) * 0.01);
        return {low - room, high + room};
    }
    // Otherwise 6% of the span on each side: 9000 to 10000 gives 8940 to 10060.
    const double room = (high - low) * 0.06;
    return {low - room, high + room};
}

// Draws lines + 1 evenly spaced horizontal lines, the plot's top and bottom edges included; lines
// must not be zero, since it divides by it.
void draw_frame(QPainter& p, const QRectF& plot, int lines) {
    p.setPen(QPen(QColor(LINE), 1));
    for (int i = 0; i <= lines; ++i) {
        const double y = plot.top() + plot.height() * i / lines;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

void draw_empty(QPainter& p, const QRect& area) {
    p.setPen(QColor(FG2));
    p.drawText(area, Qt::AlignCenter, "暂无记录");
}

// Traces one unbroken line into a path with at most four points per pixel
// column: the first, the highest, the lowest and the last there, in their
// order. Tens of thousands of points then cost what the columns cost and
// look as they would drawn one by one: a dip or a peak inside a column is
// still drawn to its depth.
class ColumnTracer {
  public:
    explicit ColumnTracer(QPainterPath& path) : path_(path) {}

    // A point whose floored x falls in the current column only updates that column's extremes,
    // their order of arrival and its last point. Screen y grows downward, so the highest value has
    // the smallest y. A point in another column first flushes the current one.
    void add(const QPointF& at) {
        const auto column = static_cast<std::int64_t>(std::floor(at.x()));
        if (count_ > 0 && column == column_) {
            if (at.y() < top_.y()) top_ = at, top_seq_ = count_;
            if (at.y() > bottom_.y()) bottom_ = at, bottom_seq_ = count_;
            last_ = at;
            ++count_;
            return;
        }
        flush();
        column_ = column;
        first_ = top_ = bottom_ = last_ = at;
        top_seq_ = bottom_seq_ = 0;
        count_ = 1;
    }

    // Ends the line; a line of a single point is handed to dots, to be drawn as one.
    void finish(std::vector<QPointF>& dots) {
        flush();
        if (vertices_ == 1) dots.push_back(previous_);
    }

  private:
    // The extremes go out in the order they arrived, so a peak before a dip is drawn before it.
    // Example: in one column, y 50, 40, 60, 45 gives 50, 40 (seq 1), 60 (seq 2), 45. For a
    // one-point column both sequence numbers are 0, and put drops the repeats.
    void flush() {
        if (count_ == 0) return;
        put(first_);
        put(top_seq_ < bottom_seq_ ? top_ : bottom_);
        put(top_seq_ < bottom_seq_ ? bottom_ : top_);
        put(last_);
        count_ = 0;
    }
    // A point equal to the previous vertex is skipped. The first vertex of each tracer starts a
    // new subpath with moveTo, so separate runs on one shared path stay unjoined.
    void put(const QPointF& at) {
        if (vertices_ > 0 && at == previous_) return;
        if (vertices_ == 0)
            path_.moveTo(at);
        else
            path_.lineTo(at);
        previous_ = at;
        ++vertices_;
    }

    QPainterPath& path_;
    std::int64_t column_ = 0;
    QPointF first_, top_, bottom_, last_, previous_;
    int top_seq_ = 0, bottom_seq_ = 0, count_ = 0, vertices_ = 0;
};

}  // namespace

// Example for days: 4 × 86400 + 43200 = 388800 s between two day begins still counts as joined.
std::int64_t joined_gap_s(HistoryTier tier) {
    switch (tier) {
        case HistoryTier::raw:
            return 5 * 60;
        case HistoryTier::buckets:
            return 3 * HISTORY_BUCKET_S;
        case HistoryTier::days:
            break;
    }
    // days are apart by their begins: half a day more for a change of summer time
    return 4 * 86400 + 43200;
}

// Checking up to i == size closes the last run without a separate step. Example, raw tier (gap
// 300) with times 0, 60, 1000: run [0, 2), then [2, 3). An empty series gives no runs.
std::vector<std::pair<std::size_t, std::size_t>> line_runs(const HistorySeries& series) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::vector<HistoryPoint>& points = series.points;
    const std::int64_t gap = joined_gap_s(series.tier);
    std::size_t first = 0;
    for (std::size_t i = 1; i <= points.size(); ++i) {
        if (i < points.size() && points[i].t - points[i - 1].t <= gap) continue;
        runs.emplace_back(first, i);
        first = i;
    }
    return runs;
}

void HoverChart::set_left_axis(int width) {
    // Repaints only when the width really changes.
    if (width == left_axis_) return;
    left_axis_ = width;
    update();
}

QFont HoverChart::label_font() const {
    QFont small = font();
    small.setPixelSize(11);
    return small;
}

int HoverChart::labels_width_for(std::initializer_list<QString> texts) const {
    const QFontMetrics metrics(label_font());
    int widest = 0;
    // Each text is measured in the labels' 11 px font, not in the widget's own font.
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    // a few pixels from the window's edge, and the gap to the plot
    return std::max(MIN_LEFT_AXIS, widest + 4 + LABEL_GAP);
}

// Repaints only when the item under the pointer changes, but it moves the tooltip on every mouse
// move so that it follows the pointer.
void HoverChart::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<std::size_t> at = item_at(qRound(event->position().x()));
    if (at != hover_) {
        hover_ = at;
        update();
    }
    if (at)
        QToolTip::showText(event->globalPosition().toPoint(), item_text(*at), this);
    else
        QToolTip::hideText();
}

void HoverChart::leaveEvent(QEvent*) {
    hover_.reset();
    QToolTip::hideText();
    update();
}

EquityChart::EquityChart(QWidget* parent) : HoverChart(parent) {
    setMouseTracking(true);
    setMinimumSize(200, 90);
    setObjectName("equityChart");
}

// The value range covers each point's low, high and last equity, and every balance that is not
// zero. A zero balance counts as not recorded here, and in paintEvent and hover_text too. An empty
// series keeps the previous axes, and paintEvent shows the empty text.
void EquityChart::set_series(HistorySeries series) {
    series_ = std::move(series);
    hover_.reset();
    if (!series_.points.empty()) {
        double low = series_.points.front().equity_low, high = series_.points.front().equity_high;
        for (const HistoryPoint& pt : series_.points) {
            low = std::min({low, pt.equity_low, pt.equity});
            high = std::max({high, pt.equity_high, pt.equity});
            if (pt.balance != 0) {
                low = std::min(low, pt.balance);
                high = std::max(high, pt.balance);
            }
        }
        std::tie(low_, high_) = padded(low, high);
        first_t_ = series_.points.front().t;
        // At least one second past first_t_, so a single point, or points at one time, do not make
        // the time scale divide by zero.
        last_t_ = std::max(series_.points.back().t, first_t_ + 1);
    }
    // Replaces any width given through set_left_axis, so a width shared with another chart has to
    // be set again after new data.
    left_axis_ = labels_width();
    update();
}

int EquityChart::labels_width() const {
    return labels_width_for({money_text(high_, false), money_text(low_, false)});
}

void EquityChart::set_compact(bool compact) {
    compact_ = compact;
    update();
}

QSize EquityChart::sizeHint() const {
    return compact_ ? QSize(260, 120) : QSize(640, 260);
}

QRectF EquityChart::plot() const {
    const QRectF all(rect());
    // Compact: no label column and no time axis, only PAD on every side.
    if (compact_) return all.adjusted(PAD, PAD, -PAD, -PAD);
    return all.adjusted(left_axis_, PAD, -PAD, -BOTTOM_AXIS);
}

double EquityChart::y_of(double value) const {
    const QRectF r = plot();
    return r.bottom() - (value - low_) / (high_ - low_) * r.height();
}

// x is in proportion to the time since first_t_; y is the point's last equity, not its low or
// high.
QPointF EquityChart::position_of(std::size_t index) const {
    const QRectF r = plot();
    const HistoryPoint& pt = series_.points.at(index);
    const double x = r.left() + static_cast<double>(pt.t - first_t_) /
                                    static_cast<double>(last_t_ - first_t_) * r.width();
    return {x, y_of(pt.equity)};
}

std::optional<std::size_t> EquityChart::point_at(int x) const {
    if (series_.points.empty()) return std::nullopt;
    // the points are ascending in time, so in x
    std::size_t lo = 0, hi = series_.points.size() - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (position_of(mid).x() < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && std::fabs(position_of(lo - 1).x() - x) <= std::fabs(position_of(lo).x() - x))
        --lo;
    return lo;
}

QString EquityChart::hover_text(std::size_t index) const {
    const HistoryPoint& pt = series_.points.at(index);
    QString text =
        QString("%1  净值 %2").arg(time_text(pt.t, series_.tier), money_text(pt.equity, false));
    if (pt.balance != 0) text += QString("  余额 %1").arg(money_text(pt.balance, false));
    // The low is shown only where it lies below the point's last equity, and the account count
    // only for more than one account.
    if (pt.equity_low < pt.equity)
        text += QString("  最低 %1").arg(money_text(pt.equity_low, false));
    if (pt.accounts > 1) text += QString("  （%1 个账户）").arg(pt.accounts);
    return text;
}

void EquityChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(BG2));
    const QRectF r = plot();
    draw_frame(p, r, compact_ ? 2 : 4);
    if (series_.points.empty()) {
        draw_empty(p, rect());
        return;
    }
    const std::vector<HistoryPoint>& points = series_.points;
    const std::size_t n = points.size();
    // Scales worked out once for the whole paint, rather than through position_of for each point.
    const double x_per_s = r.width() / static_cast<double>(last_t_ - first_t_);
    const double y_per_value = r.height() / (high_ - low_);
    auto x_at = [&](std::int64_t t) {
        return r.left() + static_cast<double>(t - first_t_) * x_per_s;
    };
    auto y_at = [&](double value) { return r.bottom() - (value - low_) * y_per_value; };

    // each point's range, lowest to highest equity inside it: where a drawdown
    // was deepest even when the point's last value recovered; one tick per
    // pixel column spanning the ranges of the points there (filled, not
    // stroked: a year of the fleet's tall ticks stroked cost 6 ms a paint)
    QColor range_colour(CYAN);
    range_colour.setAlpha(110);
    // Ticks are grouped by rounded x, and each tick is 2 px wide, centred on its column. floor and
    // ceil widen the tick outward so that a thin range keeps its full pixels.
    std::optional<std::int64_t> column;
    double tick_low = 0, tick_high = 0;
    auto end_tick = [&] {
        if (!column) return;
        const auto top = static_cast<int>(std::floor(y_at(tick_high)));
        const auto bottom = static_cast<int>(std::ceil(y_at(tick_low)));
        p.fillRect(QRect(static_cast<int>(*column) - 1, top, 2, bottom - top), range_colour);
    };
    for (const HistoryPoint& pt : points) {
        const double high = std::max(pt.equity_high, pt.equity);
        // A point whose low is not below its high has no range to show and adds no tick.
        if (pt.equity_low >= high) continue;
        const auto here = std::llround(x_at(pt.t));
        if (column == here) {
            tick_low = std::min(tick_low, pt.equity_low);
            tick_high = std::max(tick_high, high);
            continue;
        }
        end_tick();
        column = here;
        tick_low = pt.equity_low;
        tick_high = high;
    }
    end_tick();

    // the lines, broken where the recording stopped
    QPainterPath balance, equity;
    std::vector<QPointF> balance_dots, equity_dots;
    // Fresh tracers for each run, so every run starts its own subpath, and the line breaks where
    // line_runs found a gap.
    for (const auto& [first, end] : line_runs(series_)) {
        ColumnTracer equity_line(equity), balance_line(balance);
        for (std::size_t i = first; i < end; ++i) {
            const HistoryPoint& pt = points[i];
            const double x = x_at(pt.t);
            equity_line.add(QPointF(x, y_at(pt.equity)));
            if (pt.balance != 0) balance_line.add(QPointF(x, y_at(pt.balance)));
        }
        equity_line.finish(equity_dots);
        balance_line.finish(balance_dots);
    }
    // more points than pixel columns: the line is jags at any width, and a
    // hairline is Qt's fast stroke (26,000 points at 1.8 px cost 17 to 41 ms a paint)
    const bool dense = static_cast<double>(n) > r.width();
    p.setPen(QPen(QColor(GOLD), dense ? 1.0 : 1.2, Qt::DashLine));
    p.drawPath(balance);
    p.setPen(QPen(QColor(CYAN), dense ? 1.0 : 1.8));
    p.drawPath(equity);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(GOLD));
    for (const QPointF& at : balance_dots) p.drawEllipse(at, 1.6, 1.6);
    p.setBrush(QColor(CYAN));
    for (const QPointF& at : equity_dots) p.drawEllipse(at, 2.2, 2.2);
    p.setBrush(Qt::NoBrush);

    if (!compact_) {
        p.setFont(label_font());
        p.setPen(QColor(FG2));
        // Five labels, from high_ down to low_, each on one of the frame's lines and right-aligned
        // in the left column.
        for (int i = 0; i <= 4; ++i) {
            const double value = high_ - (high_ - low_) * i / 4;
            const double y = r.top() + r.height() * i / 4;
            p.drawText(QRectF(0, y - 8, left_axis_ - LABEL_GAP, 16),
                       Qt::AlignRight | Qt::AlignVCenter, money_text(value, false));
        }
        const QRectF axis(r.left(), r.bottom() + 2, r.width(), BOTTOM_AXIS - 2);
        p.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, time_text(first_t_, series_.tier));
        p.drawText(axis, Qt::AlignRight | Qt::AlignVCenter,
                   time_text(series_.points.back().t, series_.tier));
        // the legend
        p.setPen(QColor(CYAN));
        p.drawText(r.adjusted(6, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, "— 净值");
        p.setPen(QColor(GOLD));
        p.drawText(r.adjusted(60, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, "- - 余额");
    }
    // The mark is drawn only for an index inside the series; set_series clears hover_ when the
    // series changes.
    if (hover_ && *hover_ < n) {
        const QPointF at = position_of(*hover_);
        p.setPen(QPen(QColor(FG2), 1, Qt::DotLine));
        p.drawLine(QPointF(at.x(), r.top()), QPointF(at.x(), r.bottom()));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(FG));
        p.drawEllipse(at, 3.5, 3.5);
    }
}

DayBars::DayBars(QWidget* parent) : HoverChart(parent) {
    setMouseTracking(true);
    setMinimumSize(200, 80);
    setObjectName("dayBars");
}

double DayBars::result_of(const HistoryDay& day) const {
    // The recorded day P&L is used when it is nonzero. A P&L of exactly 0 falls back to the change
    // in equity over the day.
    return day.day_pnl != 0 ? day.day_pnl : day.end_equity - day.start_equity;
}

void DayBars::set_days(std::vector<HistoryDay> days) {
    days_ = std::move(days);
    hover_.reset();
    // Starts at 1, so a list of all-zero days still gives bar_of a nonzero divisor.
    extent_ = 1;
    for (const HistoryDay& d : days_) extent_ = std::max(extent_, std::fabs(result_of(d)));
    left_axis_ = labels_width();
    update();
}

int DayBars::labels_width() const {
    return labels_width_for({money_text(extent_, true), money_text(-extent_, false)});
}

QSize DayBars::sizeHint() const {
    return {640, 140};
}

QRectF DayBars::plot() const {
    return QRectF(rect()).adjusted(left_axis_, PAD, -PAD, -BOTTOM_AXIS);
}

QRectF DayBars::bar_of(std::size_t index) const {
    const QRectF r = plot();
    // Each day gets an equal slot. The bar is 70% of the slot, kept between 1 and 28 px, and
    // centred in it. Example: a 600 px plot with 10 days gives a slot of 60, a width of 28 after
    // clamping, and the bar starting 16 px into its slot.
    const double slot = r.width() / static_cast<double>(std::max<std::size_t>(days_.size(), 1));
    const double width = std::clamp(slot * 0.7, 1.0, 28.0);
    const double x = r.left() + slot * static_cast<double>(index) + (slot - width) / 2;
    const double zero = r.center().y();
    const double value = result_of(days_.at(index));
    // extent_ reaches half the plot's height. Gains grow up from the middle line and losses down,
    // and every bar is at least 1 px tall, so a zero day still shows.
    const double h = std::fabs(value) / extent_ * (r.height() / 2);
    return value >= 0 ? QRectF(x, zero - h, width, std::max(h, 1.0))
                      : QRectF(x, zero, width, std::max(h, 1.0));
}

std::optional<std::size_t> DayBars::day_at(int x) const {
    if (days_.empty()) return std::nullopt;
    const QRectF r = plot();
    const double slot = r.width() / static_cast<double>(days_.size());
    // The slot under x, clamped: the label column gives the first day, and the right margin the
    // last.
    const double i = std::floor((x - r.left()) / slot);
    return static_cast<std::size_t>(std::clamp(i, 0.0, static_cast<double>(days_.size() - 1)));
}

QString DayBars::hover_text(std::size_t index) const {
    const HistoryDay& d = days_.at(index);
    QString text = QString("%1  当日 %2").arg(day_label(d.day), money_text(result_of(d), true));
    text += QString("  净值 %1").arg(money_text(d.end_equity, false));
    if (d.max_drawdown > 0) text += QString("  最大回撤 %1").arg(money_text(d.max_drawdown, false));
    return text;
}

void DayBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(BG2));
    const QRectF r = plot();
    draw_frame(p, r, 2);
    if (days_.empty()) {
        draw_empty(p, rect());
        return;
    }
    for (std::size_t i = 0; i < days_.size(); ++i) {
        // Green for zero or a gain, red for a loss; the hovered bar is drawn lighter.
        QColor fill(result_of(days_[i]) >= 0 ? GREEN : RED);
        if (hover_ && *hover_ == i) fill = fill.lighter(140);
        p.fillRect(bar_of(i), fill);
    }
    p.setFont(label_font());
    p.setPen(QColor(FG2));
    // The top and bottom edges are labelled with the largest result either way, matching the scale
    // used in bar_of.
    p.drawText(QRectF(0, r.top() - 8, left_axis_ - LABEL_GAP, 16),
               Qt::AlignRight | Qt::AlignVCenter, money_text(extent_, true));
    p.drawText(QRectF(0, r.bottom() - 8, left_axis_ - LABEL_GAP, 16),
               Qt::AlignRight | Qt::AlignVCenter, money_text(-extent_, false));
    const QRectF axis(r.left(), r.bottom() + 2, r.width(), BOTTOM_AXIS - 2);
    p.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, day_label(days_.front().day));
    p.drawText(axis, Qt::AlignRight | Qt::AlignVCenter, day_label(days_.back().day));
    p.drawText(r.adjusted(6, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, "每日盈亏");
}

}  // namespace kvo::ui
