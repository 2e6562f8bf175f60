// The main window's widgets as tests and benches reach them: by object name,
// as a user finds them by their place on screen. A missing name ends the
// program, so that a renamed widget fails every test that needs it at once.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include "stat_box.h"

namespace kvo::ui {

class Parts {
  public:
    explicit Parts(const QWidget& window) : window_(window) {}

    QTreeWidget* tree() const { return get<QTreeWidget>("accountList"); }
    QTableWidget* mgmt() const { return get<QTableWidget>("managementTable"); }
    QCheckBox* select_all() const { return get<QCheckBox>("selectAll"); }
    QCheckBox* select_all_mgmt() const { return get<QCheckBox>("selectAllManagement"); }
    QLabel* count_label() const { return get<QLabel>("countLabel"); }
    QSpinBox* create_count() const { return get<QSpinBox>("createCount"); }
    StatBox* stat_box() const { return get<StatBox>("statBox"); }
    QStatusBar* status_bar() const { return get<QStatusBar>("statusBar"); }
    QLabel* note_label() const { return get<QLabel>("noteLabel"); }
    QLabel* clock() const { return get<QLabel>("clock"); }
    QTimer* refresh_timer() const { return get<QTimer>("refreshTimer"); }
    // "startAll", "createTerminals", "loadTerminals", "closeAll", "algoToggle",
    // "minimiseCycle", "notice", "riskAlarmButton", "closeLong", "closeShort",
    // "closeMart", "refresh", "exitSelected", "arrange", "events".
    QPushButton* button(const char* name) const { return get<QPushButton>(name); }

    // The management table's row showing terminal n; -1 when none does.
    int row_of(int n) const {
        QTableWidget* table = mgmt();
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* check = table->item(r, 0);
                check && check->data(Qt::UserRole).toInt() == n)
                return r;
        return -1;
    }

    // The terminal number the management table's row r shows; 0 when none.
    int number_at(int r) const {
        QTableWidgetItem* check = mgmt()->item(r, 0);
        return check ? check->data(Qt::UserRole).toInt() : 0;
    }

    // The account list's item of terminal n; none when it has none.
    QTreeWidgetItem* item_of(int n) const {
        QTreeWidget* list = tree();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == n)
                return list->topLevelItem(i);
        return nullptr;
    }

  private:
    template <typename T>
    T* get(const char* name) const {
        T* found = window_.findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
        return found;
    }

    const QWidget& window_;
};

inline Parts parts(const QWidget& window) {
    return Parts(window);
}

}  // namespace kvo::ui
