// The three summary cards: today's result, total equity, floating result.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QString>
#include <array>

namespace kvo::ui {

class StatBox : public QFrame {
    Q_OBJECT
  public:
    explicit StatBox(QWidget* parent = nullptr);

    // Texts and colours in the order today, equity, floating.
    void set_vals(const QString& pnl, const QString& equity, const QString& flt,
                  const QString& pnl_color, const QString& eq_color, const QString& flt_color);

    // Value font size for a width: 16 px below 380, 18 below 480, 20 below 620, else 22.
    static int font_px_for_width(int width);

    const std::array<QLabel*, 3>& value_labels() const { return vals_; }
    const std::array<QString, 3>& texts() const { return texts_; }
    const std::array<QString, 3>& colors() const { return colors_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply();

    std::array<QLabel*, 3> vals_{};
    std::array<QString, 3> texts_;
    std::array<QString, 3> colors_;
};

}  // namespace kvo::ui
