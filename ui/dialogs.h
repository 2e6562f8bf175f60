// The detail dialog of one terminal (its figures and single EA commands) and
// the parameter dialog it opens for a parameter set.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>

#include "ui_core.h"

class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace kvo::ui {

// Figures of terminal term_index and buttons that append single commands to
// its command file, through the ledger `cfg` as it is at the moment of sending
// (the caller's, which must outlive the dialog).
class DetailDialog : public QDialog {
    Q_OBJECT
  public:
    // status: none counts as no figures ("—" everywhere).
    DetailDialog(QWidget* parent, const Config& cfg, int term_index, const Account& account,
                 const std::optional<TerminalStatus>& status);

    // Appends cmd to the command file and says so in the status label (or that it failed).
    void send_command(std::string_view cmd);
    // Opens the parameter dialog; on "下发" sends set_param with its values.
    void edit_params();

    int term_index() const { return term_index_; }
    QLabel* lbl_status = nullptr;

  private:
    const Config& cfg_;
    int term_index_;
};

// The four values of a parameter set, from their defaults at every opening.
class ParamDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ParamDialog(QWidget* parent);

    // The set_param argument for the values shown, e.g. for the defaults
    // "trail_start=300.0|trail_pct=0.2|single_tp=10.0|deep_trail_step=12".
    std::string result_kv() const;

    QDoubleSpinBox* e_trail_start = nullptr;
    QDoubleSpinBox* e_trail_pct = nullptr;
    QDoubleSpinBox* e_single_tp = nullptr;
    QSpinBox* e_deep_step = nullptr;
};

}  // namespace kvo::ui
