#pragma once

// The drop-down list of templates the template editors share: one "(code)name" item per
// template, the default template first with a separator under it, and a new column every 28
// items, so that 60 templates show in three columns. Qt's menus start a column only when the
// screen is too short for them, so the columns are laid out here: a grid of menu-like buttons
// inside the menu. Choosing an item closes the menu and hands its code to the editor; the
// items of a previous fill are deleted only once control is back in the event loop, so an
// editor may refill the menu from inside the choice.

#include <QMenu>
#include <QString>

#include <functional>
#include <vector>

class QWidgetAction;

namespace zelmar {

class TemplateMenu : public QMenu {
public:
    static constexpr int kItemsPerColumn = 28;

    struct Entry {
        QString code;
        QString caption;
    };

    explicit TemplateMenu(QWidget* parent = nullptr);

    // Fills the menu with `entries` in order; choosing one calls `open` with its code.
    void setTemplates(const std::vector<Entry>& entries, std::function<void(const QString& code)> open);

    // One action per template, in the menu's order (triggering one chooses it).
    const QList<QAction*>& items() const { return m_items; }
    int columnCount() const { return m_columns; }
    // The button showing an item (its place on screen), or null.
    QWidget* itemWidget(int index) const;

private:
    QWidgetAction* m_grid = nullptr;
    QList<QAction*> m_items;
    QList<QWidget*> m_buttons;
    int m_columns = 0;
};

} // namespace zelmar
