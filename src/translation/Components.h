#pragma once
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

// The component model that translation works on, over Qt's object tree: a component is a QObject with an
// object name (its Name); its class name is the Qt meta-object's; the components a window owns are its
// named descendants in creation order, a container before what it holds, except what a frame owns.
// Captions and texts are read and written as text through the Qt property that stands for them.

// A panel designed separately and embedded as a unit: it owns the components inside it.
class TFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A container of non-visual components (statements) with a name, like a window without a screen.
class TDataModule : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// A statement component: its text (SQL) and its parameters, in order, with values as text.
class TQuery : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString SQL READ SQL WRITE SetSQL)
public:
    using QObject::QObject;
    QString SQL() const { return sql_; }
    void SetSQL(const QString& sql) { sql_ = sql; }
    struct Param {
        QString name;
        QString value;
    };
    QVector<Param>& Params() { return params_; }

private:
    QString sql_;
    QVector<Param> params_;
};

namespace Components {
QString Name(const QObject* c);
QString ClassName(const QObject* c);
// Class tests, each true for the class or a descendant of it.
bool IsForm(const QObject* c);       // a top-level widget (window or dialog)
bool IsDataModule(const QObject* c); // TDataModule
bool IsFrame(const QObject* c);      // TFrame
bool IsListBox(const QObject* c);    // QListWidget
bool IsComboBox(const QObject* c);   // QComboBox
bool IsDataGrid(const QObject* c);   // QTableView over a model, not a QTableWidget

// The components owner owns, in order. Objects without a name, Qt's own parts ("qt_" names) and controls
// that only ever show data (property "translate" set to false, with all they hold) are not components.
QObjectList Owned(const QObject* owner);

// Published "Caption", "Text" and "SQL": whether c has it, and its value as text.
bool HasCaption(const QObject* c);
bool HasText(const QObject* c);
bool HasSQL(const QObject* c);
QString Caption(const QObject* c);
void SetCaption(QObject* c, const QString& value);
QString Text(const QObject* c);
void SetText(QObject* c, const QString& value);
} // namespace Components
