#pragma once
#include "translation/Components.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QSlider>
#include <QTableView>
#include <QTableWidget>

// Small subclasses that stand for the component kinds Qt has no class of its own for. Each only adds the
// texts its kind carries; its meta-object class name is what the translator registry knows it by.

// A combo box kind of its own, translated like a plain combo box.
class AdvComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
};

// A folder chooser: its caption is the window title, its title the label above the folder view.
class FolderDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit FolderDialog(QWidget* parent = nullptr) : QFileDialog(parent) { setFileMode(QFileDialog::Directory); }
    QString Title() const { return labelText(QFileDialog::LookIn); }
    void SetTitle(const QString& title) { setLabelText(QFileDialog::LookIn, title); }
};

// A label that paints a shadow copy of its caption.
class SmoothLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString shadowCaption READ shadowCaption WRITE setShadowCaption)
public:
    using QLabel::QLabel;
    QString shadowCaption() const { return shadowCaption_; }
    void setShadowCaption(const QString& text) { shadowCaption_ = text; }

private:
    QString shadowCaption_;
};

// A popup panel with a caption in its header.
class SmoothPopup : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString headerCaption READ headerCaption WRITE setHeaderCaption)
public:
    using QFrame::QFrame;
    QString headerCaption() const { return headerCaption_; }
    void setHeaderCaption(const QString& text) { headerCaption_ = text; }

private:
    QString headerCaption_;
};

// A two-state slider with a caption for each state.
class SmoothSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(QString onCaption READ onCaption WRITE setOnCaption)
    Q_PROPERTY(QString offCaption READ offCaption WRITE setOffCaption)
public:
    using QSlider::QSlider;
    QString onCaption() const { return onCaption_; }
    void setOnCaption(const QString& text) { onCaption_ = text; }
    QString offCaption() const { return offCaption_; }
    void setOffCaption(const QString& text) { offCaption_ = text; }

private:
    QString onCaption_;
    QString offCaption_;
};

// A statement that only reads.
class ReadOnlyQuery : public TQuery {
    Q_OBJECT
public:
    using TQuery::TQuery;
};

// A string grid with column headers, translated like a plain table widget.
class ColumnGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
};

// A data grid kind of its own over a model, translated through the model's column headers.
class DBAdvGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
};
