/*
 * Sets up the tables of the review windows and installs a filter that makes Enter open the current
 * row.
 */
#include "ui/review_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

namespace zelmar {

namespace {

// Key filter that turns Return and the keypad's Enter into one call of the given function.
class EnterOpensRow : public QObject {
public:
    EnterOpensRow(QObject* parent, std::function<void()> onEnter)
        : QObject(parent)
        , m_onEnter(std::move(onEnter))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_onEnter();
                // Returning true consumes the key, so the table does not also act on it.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEnter;
};

} // namespace

void setUpReviewTable(QTableView* table, std::function<void()> openCurrent)
{
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->verticalHeader()->hide();
    // The filter is parented to the table and is deleted with it.
    table->installEventFilter(new EnterOpensRow(table, std::move(openCurrent)));
}

} // namespace zelmar
