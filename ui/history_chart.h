// The history's charts, drawn with QPainter in the window's dark theme:
// an account's (or the fleet's) equity and balance over time, and the daily
// results as bars. Hovering shows the time and the values under the pointer.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "history/history_reader.h"

namespace kvo::ui {

// The most time between two neighbouring points of a tier that the curve
// joins: raw samples 5 minutes, buckets 15 minutes, days 4 days (a weekend
// and a holiday). Further apart, the recording stopped in between (the
// manager closed, the machine off) and the line breaks there.
std::int64_t joined_gap_s(HistoryTier tier);
// The stretches of a series drawn as one line each, as [first, end) indices
// into its points; a stretch of a single point is drawn as a dot.
std::vector<std::pair<std::size_t, std::size_t>> line_runs(const HistorySeries& series);

// What both charts do under the pointer: mark the item there and show its text.
class HoverChart : public QWidget {
  public:
    using QWidget::QWidget;

    static constexpr int MIN_LEFT_AXIS = 78;
    // The width of the value labels' column on the left: what this chart's
    // labels need (at least MIN_LEFT_AXIS), or what another chart's need, so
    // that two charts one above the other begin their plots at one x.
    virtual int labels_width() const = 0;
    int left_axis() const { return left_axis_; }
    void set_left_axis(int width);

  protected:
    // The labels' font: the widget's, at 11 px.
    QFont label_font() const;
    // What the widest of these texts needs in the labels' column.
    int labels_width_for(std::initializer_list<QString> texts) const;

    int left_axis_ = MIN_LEFT_AXIS;
    // The item nearest to x on the widget; none when there is nothing drawn.
    virtual std::optional<std::size_t> item_at(int x) const = 0;
    virtual QString item_text(std::size_t index) const = 0;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

    std::optional<std::size_t> hover_;
};

class EquityChart : public HoverChart {
  public:
    explicit EquityChart(QWidget* parent = nullptr);

    // The series to draw; none: the chart says there is nothing yet.
    void set_series(HistorySeries series);
    const HistorySeries& series() const { return series_; }
    // Small: no axis labels (the detail dialog's week).
    void set_compact(bool compact);

    // The point nearest to x on the widget, and what hovering there shows
    // ("12-17 13:05  净值 10,100.00  余额 10,000.00"); none without points.
    std::optional<std::size_t> point_at(int x) const;
    QString hover_text(std::size_t index) const;
    // Where a point is drawn (its last equity), for tests and the hover mark.
    QPointF position_of(std::size_t index) const;

    QSize sizeHint() const override;
    int labels_width() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    std::optional<std::size_t> item_at(int x) const override { return point_at(x); }
    QString item_text(std::size_t index) const override { return hover_text(index); }

  private:
    QRectF plot() const;
    double y_of(double value) const;

    HistorySeries series_;
    double low_ = 0, high_ = 1;              // the value axis
    std::int64_t first_t_ = 0, last_t_ = 1;  // the time axis
    bool compact_ = false;
};

class DayBars : public HoverChart {
  public:
    explicit DayBars(QWidget* parent = nullptr);

    void set_days(std::vector<HistoryDay> days);
    const std::vector<HistoryDay>& days() const { return days_; }

    std::optional<std::size_t> day_at(int x) const;
    // "2026-12-17  当日 +123.45  最大回撤 45.00"
    QString hover_text(std::size_t index) const;
    QRectF bar_of(std::size_t index) const;

    QSize sizeHint() const override;
    int labels_width() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    std::optional<std::size_t> item_at(int x) const override { return day_at(x); }
    QString item_text(std::size_t index) const override { return hover_text(index); }

  private:
    QRectF plot() const;
    double result_of(const HistoryDay& day) const;

    std::vector<HistoryDay> days_;
    double extent_ = 1;  // the largest result either way
};

}  // namespace kvo::ui
