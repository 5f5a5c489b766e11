/*
 * Draws a schematic outline of the country and places one clickable label per province over it.
 * Each label keeps its code and its own hover and selection flags and picks its text colour from
 * them. The map owns the labels, keeps the selected code, and forwards a label's click as its own
 * labelClicked signal. Label positions come from a fixed table of fractions of the map's size, so
 * placeLabels must run again whenever the size or the label set changes.
 */
#include "ui/province_map.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace zelmar {

namespace {

// The three text colours: plain, selected and under the mouse.
const QColor kNormalColor = Qt::black;
const QColor kSelectedColor = Qt::red;
const QColor kHoverColor = Qt::blue;

// The schematic's label positions by province code (fractions of width and height).
const std::map<QString, QPointF>& positions()
{
    // Built once on first use and shared by every map; codes missing from it are placed on the
    // bottom row.
    static const std::map<QString, QPointF> table {
        { QStringLiteral("65"), { 0.12, 0.28 } },
        { QStringLiteral("54"), { 0.18, 0.56 } },
        { QStringLiteral("63"), { 0.31, 0.44 } },
        { QStringLiteral("62"), { 0.40, 0.34 } },
        { QStringLiteral("15"), { 0.56, 0.20 } },
        { QStringLiteral("23"), { 0.85, 0.08 } },
        { QStringLiteral("22"), { 0.86, 0.18 } },
        { QStringLiteral("21"), { 0.80, 0.26 } },
        { QStringLiteral("11"), { 0.67, 0.28 } },
        { QStringLiteral("12"), { 0.73, 0.32 } },
        { QStringLiteral("13"), { 0.65, 0.35 } },
        { QStringLiteral("14"), { 0.58, 0.38 } },
        { QStringLiteral("37"), { 0.74, 0.40 } },
        { QStringLiteral("64"), { 0.49, 0.37 } },
        { QStringLiteral("61"), { 0.53, 0.47 } },
        { QStringLiteral("41"), { 0.63, 0.46 } },
        { QStringLiteral("32"), { 0.77, 0.48 } },
        { QStringLiteral("31"), { 0.86, 0.53 } },
        { QStringLiteral("34"), { 0.71, 0.53 } },
        { QStringLiteral("42"), { 0.61, 0.55 } },
        { QStringLiteral("50"), { 0.51, 0.57 } },
        { QStringLiteral("51"), { 0.40, 0.58 } },
        { QStringLiteral("33"), { 0.80, 0.59 } },
        { QStringLiteral("36"), { 0.71, 0.63 } },
        { QStringLiteral("43"), { 0.61, 0.65 } },
        { QStringLiteral("52"), { 0.51, 0.67 } },
        { QStringLiteral("53"), { 0.39, 0.73 } },
        { QStringLiteral("35"), { 0.78, 0.69 } },
        { QStringLiteral("45"), { 0.54, 0.77 } },
        { QStringLiteral("44"), { 0.66, 0.77 } },
        { QStringLiteral("71"), { 0.87, 0.73 } },
        { QStringLiteral("81"), { 0.72, 0.84 } },
        { QStringLiteral("82"), { 0.64, 0.85 } },
        { QStringLiteral("46"), { 0.59, 0.92 } },
    };
    return table;
}

} // namespace

TProvinceLabel::TProvinceLabel(const QString& code, const QString& name, QWidget* parent)
    : QLabel(name, parent)
    , m_code(code)
{
    // The object name joins the prefix and the code, so a label can be found by name.
    setObjectName(QStringLiteral("SSLabel") + code);
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    applyColor(kNormalColor);
    // Sizing the label to its text here gives placeLabels a real width and height to centre it
    // with.
    adjustSize();
}

QColor TProvinceLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void TProvinceLabel::applyColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TProvinceLabel::setSelected(bool selected)
{
    m_selected = selected;
    // Hover wins over selection, so a label selected while under the mouse stays blue until the
    // mouse leaves.
    applyColor(m_hovered ? kHoverColor : selected ? kSelectedColor : kNormalColor);
}

void TProvinceLabel::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    applyColor(kHoverColor);
    QLabel::enterEvent(event);
}

void TProvinceLabel::leaveEvent(QEvent* event)
{
    m_hovered = false;
    // On leaving, the colour falls back to red or black by the selected flag.
    applyColor(m_selected ? kSelectedColor : kNormalColor);
    QLabel::leaveEvent(event);
}

void TProvinceLabel::mousePressEvent(QMouseEvent* event)
{
    // Only a left click emits the code; the base class still gets every press.
    if (event->button() == Qt::LeftButton)
        emit clicked(m_code);
    QLabel::mousePressEvent(event);
}

TProvinceMap::TProvinceMap(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ProvinceMap"));
    setMinimumSize(420, 320);
}

// On false, `position` is left as it was.
bool TProvinceMap::knownPosition(const QString& code, QPointF* position)
{
    const auto it = positions().find(code);
    if (it == positions().end())
        return false;
    *position = it->second;
    return true;
}

void TProvinceMap::setProvinces(const std::vector<std::pair<QString, QString>>& provinces)
{
    // The old labels are deleted outright, so pointers to them from label() become invalid.
    for (TProvinceLabel* l : m_labels)
        delete l;
    m_labels.clear();
    // The selection is cleared along with the labels, so no new label starts red.
    m_selected.clear();
    for (const auto& [code, name] : provinces) {
        auto* l = new TProvinceLabel(code, name, this);
        connect(l, &TProvinceLabel::clicked, this, &TProvinceMap::labelClicked);
        l->show();
        m_labels.push_back(l);
    }
    // The new labels are placed for the map's current size; a later resize places them again.
    placeLabels();
}

TProvinceLabel* TProvinceMap::label(const QString& code) const
{
    for (TProvinceLabel* l : m_labels)
        if (l->code() == code)
            return l;
    return nullptr;
}

void TProvinceMap::selectCode(const QString& code)
{
    // Finds the old label by the stored code, so a code no longer shown is simply skipped.
    if (TProvinceLabel* previous = label(m_selected))
        previous->setSelected(false);
    // The code is stored even when no label has it; selectedCode then returns it, but nothing
    // turns red.
    m_selected = code;
    if (TProvinceLabel* current = label(code))
        current->setSelected(true);
}

void TProvinceMap::placeLabels()
{
    // Counts the unknown codes so far; each one moves the next one 64 pixels to the right.
    int extra = 0;
    const int extraWidth = 64;
    for (TProvinceLabel* l : m_labels) {
        QPointF at;
        QPoint center;
        if (knownPosition(l->code(), &at)) {
            // For example, a position of (0.67, 0.28) on a 520 by 400 map gives the centre (348,
            // 112).
            center = QPoint(int(at.x() * width()), int(at.y() * height()));
        } else {
            // Provinces the schematic does not know: a row along the bottom.
            center = QPoint(extraWidth / 2 + extra * extraWidth, height() - l->height());
            ++extra;
        }
        // Moving by half the label's size puts the label's centre on the computed point.
        l->move(center - QPoint(l->width() / 2, l->height() / 2));
    }
}

void TProvinceMap::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The fractions depend on the size, so every resize moves the labels again.
    placeLabels();
}

void TProvinceMap::paintEvent(QPaintEvent*)
{
    // A simple outline of the land, drawn from fractions of the widget's size.
    static const QPointF outline[] = { { 0.02, 0.25 }, { 0.10, 0.10 }, { 0.25, 0.12 }, { 0.38, 0.22 }, { 0.50, 0.16 },
        { 0.62, 0.08 }, { 0.78, 0.02 }, { 0.95, 0.04 }, { 0.93, 0.16 }, { 0.86, 0.28 }, { 0.78, 0.34 }, { 0.80, 0.42 },
        { 0.87, 0.50 }, { 0.84, 0.64 }, { 0.76, 0.76 }, { 0.66, 0.82 }, { 0.55, 0.84 }, { 0.44, 0.82 }, { 0.33, 0.76 },
        { 0.24, 0.66 }, { 0.10, 0.60 }, { 0.04, 0.44 } };
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xEE, 0xF4, 0xFB));
    QPainterPath land;
    // The first point starts the path and each later point adds a straight edge.
    for (size_t i = 0; i < std::size(outline); ++i) {
        const QPointF pt(outline[i].x() * width(), outline[i].y() * height());
        if (i == 0)
            land.moveTo(pt);
        else
            land.lineTo(pt);
    }
    // Closing the path joins the last point back to the first, so the land can be filled.
    land.closeSubpath();
    p.setPen(QPen(QColor(0x7A, 0x9C, 0x6B), 2));
    p.setBrush(QColor(0xF6, 0xF0, 0xD8));
    p.drawPath(land);
    // Islands: Taiwan and Hainan.
    p.drawEllipse(QPointF(0.87 * width(), 0.73 * height()), 0.015 * width(), 0.04 * height());
    p.drawEllipse(QPointF(0.59 * width(), 0.92 * height()), 0.025 * width(), 0.025 * height());
}

} // namespace zelmar
