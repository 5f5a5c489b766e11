/*
 * Lays out the template drop-down as one QWidgetAction whose widget is a grid of buttons painted
 * as menu items. One QAction per template is created beside the grid but never added to the menu;
 * clicking a button triggers its action, which hides the menu and then calls the editor's open
 * callback with the template's code, so callers can also choose an item through items() without
 * the grid. Each setTemplates call discards the previous grid and actions with deleteLater and
 * rebuilds both from the entries.
 */
#include "ui/template_menu.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGridLayout>
#include <QStyleOptionMenuItem>
#include <QStylePainter>
#include <QWidgetAction>

namespace zelmar {

namespace {

// One template of the grid, drawn and sized by the style as a menu item, highlighted under the
// mouse or with the keyboard's focus.
class TemplateMenuItem : public QAbstractButton {
public:
    TemplateMenuItem(const QString& text, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(text);
        // Hover events make the button repaint as the mouse enters and leaves, so underMouse can
        // switch the highlight.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        QStyleOptionMenuItem option = menuItemOption();
        // The size starts from the text with mnemonics shown and the style adds a menu item's
        // margins, so each button matches a real menu row.
        const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
        return style()->sizeFromContents(QStyle::CT_MenuItem, &option, textSize, this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        const QStyleOptionMenuItem option = menuItemOption();
        painter.drawControl(QStyle::CE_MenuItem, option);
    }

private:
    QStyleOptionMenuItem menuItemOption() const
    {
        QStyleOptionMenuItem option;
        option.initFrom(this);
        option.menuItemType = QStyleOptionMenuItem::Normal;
        option.checkType = QStyleOptionMenuItem::NotCheckable;
        option.text = text();
        option.menuRect = rect();
        // No icon or shortcut column is reserved, so the text starts at the item's edge.
        option.maxIconWidth = 0;
        option.reservedShortcutWidth = 0;
        // The style paints State_Selected as a highlighted menu row.
        if (underMouse() || hasFocus())
            option.state |= QStyle::State_Selected;
        return option;
    }
};

} // namespace

TemplateMenu::TemplateMenu(QWidget* parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("TemplateMenu"));
}

QWidget* TemplateMenu::itemWidget(int index) const
{
    // An index outside the current fill gives null instead of failing.
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

void TemplateMenu::setTemplates(const std::vector<Entry>& entries, std::function<void(const QString& code)> open)
{
    // The previous items may be the sender of the choice that led here: they go once the
    // choice has returned.
    if (m_grid) {
        removeAction(m_grid);
        // removeAction takes the grid out of the menu at once, while deletion waits for the event
        // loop.
        m_grid->deleteLater();
    }
    for (QAction* item : std::as_const(m_items))
        item->deleteLater();
    m_items.clear();
    m_buttons.clear();

    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("TemplateGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(2);
    layout->setVerticalSpacing(0);
    m_columns = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // With 28 per column, entry 30 lands in column 1, row 2; entry 5 lands in column 0, row 6
        // after the shift below, so the first column uses rows 0 to 28 and the others rows 0 to
        // 27.
        const int column = int(i) / kItemsPerColumn;
        int row = int(i) % kItemsPerColumn;
        // The separator under the default template sits in the first column's second row.
        if (column == 0 && i > 0)
            ++row;
        // The separator is added only when there is a second entry, in the row 1 of column 0 that
        // the shift leaves free.
        if (i == 1) {
            auto* line = new QFrame(grid);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            layout->addWidget(line, 1, 0);
        }
        auto* item = new QAction(entries[i].caption, this);
        const QString code = entries[i].code;
        // The code and the callback are copied into the lambda, so each action still works after
        // `entries` is gone.
        connect(item, &QAction::triggered, this, [this, code, open] {
            // Hiding comes first, so the popup is closed before the editor reacts, which may call
            // setTemplates again.
            hide();
            if (open)
                open(code);
        });
        auto* button = new TemplateMenuItem(entries[i].caption, grid);
        connect(button, &QAbstractButton::clicked, item, &QAction::trigger);
        layout->addWidget(button, row, column);
        m_items << item;
        m_buttons << button;
        // After the loop this is the last entry's column plus one, e.g. 60 entries end in column 2
        // and give 3; with no entries it stays 0.
        m_columns = column + 1;
    }
    // Short columns keep their items at the top.
    layout->setRowStretch(kItemsPerColumn + 1, 1);
    // The grid has no parent until the widget action takes it as its default widget.
    m_grid = new QWidgetAction(this);
    m_grid->setDefaultWidget(grid);
    addAction(m_grid);
}

} // namespace zelmar
