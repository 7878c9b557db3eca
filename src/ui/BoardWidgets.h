#pragma once
#include "kitchen/BoardLayout.h"
#include "kitchen/BoardModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPixmap>

class QAbstractItemView;

// Tahoma at a pixel size (the fonts-wine Tahoma when installed, else the system sans serif).
QFont Tahoma(int pixelSize, bool bold = false);
// Loads the pictures and the Tahoma font once.
void InitBoardResources();
QColor ToQColor(Colour c);

// The navy of the board's headings and header texts (the page number, the panels' headers, the dialogs).
QColor Navy();
// Writes the widget's text in navy.
void SetNavyText(QWidget* widget);
// Keeps a view's selected row marked as it is with the focus when the view or its window has not got the focus.
void KeepSelectionMarked(QAbstractItemView* view);

// A rounded button with a white face, a dark-blue tracing shadow and a picture at the left. Checked (one of a
// group of choices), its face stays sunk as while pressed; disabled, its text is grey.
class RoundButton : public QAbstractButton {
    Q_OBJECT
public:
    RoundButton(const QString& text, const QPixmap& picture, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
};

// A flat button that shows only a picture.
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    PictureButton(const QPixmap& picture, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
};

// A label drawn in one colour with a dark outline round each letter.
class OutlinedLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_CLASSINFO("Caption", "text")
public:
    OutlinedLabel(const QString& text, QWidget* parent);
    QString text() const { return text_; }
    void setText(const QString& t) {
        text_ = t;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// A box with a raised bevel.
class BevelBox : public QFrame {
    Q_OBJECT
public:
    explicit BevelBox(QWidget* parent);
};

// A label that reports a touch: when it begins (pressed) and when it ends on the label (clicked).
class TouchLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void pressed();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// A label whose text stands out raised: a light edge above and to the left, a shadow below and to the right.
class RaisedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Shapes one of the kitchen's fixed-size dialogs: its name, title, client size and background; the dialog
// is destroyed once closed.
void SetUpKitchenDialog(QDialog* dialog, const QString& name, const QString& title, QSize size,
                        const QColor& background);
// The navy 27 px bold heading with a raised text effect that the dialogs open with, named "descricao".
RaisedLabel* DialogHeading(const QString& text, QWidget* parent);

// The red strip that marks the board as not up to date. It lies across the header behind the header's
// controls, which stay visible and touchable, and writes its text in the widest room they leave: one or more
// lines of white bold Tahoma, 20 px or smaller (down to 11 px) until the whole text fits.
class OutageStrip : public QLabel {
    Q_OBJECT
public:
    explicit OutageStrip(QWidget* parent);
    // Lays the strip over the header of a window laid out as given, up to the close button when it sits
    // there, with its text room beside the header's controls (wherever they are shown or hidden).
    void Place(const WindowLayout& layout);
    // Shows the text in the room, in the largest letters that fit.
    void ShowText(const QString& text);
    // True when the whole text fits its room.
    bool TextFits() const;

private:
    void FitText();
};

// The outline of the line the keys have selected: a band of 3 px black between 1 px white edges, which reads
// on every colour a line or panel takes (lime, yellow, red, silver) and stands apart from black text and the
// panels' own black edges. It passes touches through to what lies under it and paints nothing inside.
class SelectionOutline : public QWidget {
    Q_OBJECT
public:
    explicit SelectionOutline(QWidget* parent);
    // The band's width: the rectangle given is outlined from outside, the band reaching this far into it.
    static constexpr int kBand = 5;
    // Surrounds the rectangle (in the parent's coordinates).
    void Surround(const QRect& rect);

protected:
    void paintEvent(QPaintEvent*) override;
};
