#pragma once
#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include "kitchen/BoardModel.h"

// Tahoma at a pixel size (the fonts-wine Tahoma when installed, else the system sans serif).
QFont Tahoma(int pixelSize, bool bold = false);
// Loads the pictures and the Tahoma font once.
void InitBoardResources();
QColor ToQColor(Colour c);

// A rounded button with a white face, a dark-blue tracing shadow and a picture at the left.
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
