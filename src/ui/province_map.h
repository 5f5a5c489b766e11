#pragma once

// The login window's province map: a drawn schematic of the country with one clickable label
// per province of the province list. A label is named "SSLabel" + code and carries the code;
// the label under the mouse is blue, the selected one red, the others black.

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <vector>

namespace zelmar {

class TProvinceLabel : public QLabel {
    Q_OBJECT
public:
    TProvinceLabel(const QString& code, const QString& name, QWidget* parent);
    QString code() const { return m_code; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    QColor textColor() const;

signals:
    void clicked(const QString& code);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyColor(const QColor& color);
    QString m_code;
    bool m_selected = false;
    bool m_hovered = false;
};

class TProvinceMap : public QWidget {
    Q_OBJECT
public:
    explicit TProvinceMap(QWidget* parent = nullptr);

    // One label per (code, name), replacing the labels shown before.
    void setProvinces(const std::vector<std::pair<QString, QString>>& provinces);
    TProvinceLabel* label(const QString& code) const;
    // The previous label turns black, the code's label red (none for an unknown code).
    void selectCode(const QString& code);
    QString selectedCode() const { return m_selected; }

    // Where the schematic puts a province (fractions of the map's width and height); codes
    // it does not know go to a row along the bottom.
    static bool knownPosition(const QString& code, QPointF* position);

    QSize sizeHint() const override { return { 520, 400 }; }

signals:
    void labelClicked(const QString& code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabels();
    std::vector<TProvinceLabel*> m_labels;
    QString m_selected;
};

} // namespace zelmar
