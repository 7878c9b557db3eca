/*
 * Presents Qt objects as named components with a caption, a text or a statement, so that callers
 * need not know the widget classes. Owned walks the object tree and lists what belongs to a
 * window, data module or frame; the Has functions then tell which getter and setter apply to a
 * listed object. A property named in the class information goes before the built-in widget types,
 * though for captions a window's title comes first of all. Nothing is stored here: each call looks
 * at the object afresh.
 */
#include "translation/Components.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaClassInfo>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>

namespace {

// The property a class names through its class information ("Caption" or "Text"), or null.
const char* ClassInfoProperty(const QObject* c, const char* which) {
    // indexOfClassInfo also searches the base classes, so a subclass inherits its parent's choice.
    // A class with Q_CLASSINFO("Caption", "title") yields "title", and that property then holds
    // the caption.
    const QMetaObject* mo = c->metaObject();
    const int i = mo->indexOfClassInfo(which);
    return i >= 0 ? mo->classInfo(i).value() : nullptr;
}

// Such a label reports no caption, because setting a text on a QLabel replaces its picture.
bool IsPicture(const QLabel* label) {
    return label->text().isEmpty() && !label->pixmap().isNull();
}

bool IsComponent(const QObject* o) {
    const QString name = o->objectName();
    return !name.isEmpty() && !name.startsWith(u"qt_"_qs);
}

bool IsNestedWindow(const QObject* o) {
    const auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isWindow();
}

void Collect(const QObject* parent, QObjectList& out) {
    for (QObject* child : parent->children()) {
        // An object without this property gives an invalid QVariant and counts as translatable; an
        // explicit false drops the object and its whole subtree.
        const QVariant translate = child->property("translate");
        if (translate.isValid() && !translate.toBool()) continue;
        // A dialog parented to this window is a form of its own, so its contents must not mix into
        // this window's list.
        if (IsNestedWindow(child)) continue;
        if (IsComponent(child)) out.append(child);
        // A frame owns what it holds; everything else is held for the window.
        if (!Components::IsFrame(child)) Collect(child, out);
    }
}

} // namespace

namespace Components {

QString Name(const QObject* c) {
    return c->objectName();
}
QString ClassName(const QObject* c) {
    return QString::fromLatin1(c->metaObject()->className());
}

bool IsForm(const QObject* c) {
    return IsNestedWindow(c);
}
bool IsDataModule(const QObject* c) {
    return qobject_cast<const TDataModule*>(c) != nullptr;
}
bool IsFrame(const QObject* c) {
    return qobject_cast<const TFrame*>(c) != nullptr;
}
bool IsListBox(const QObject* c) {
    return qobject_cast<const QListWidget*>(c) != nullptr;
}
bool IsComboBox(const QObject* c) {
    return qobject_cast<const QComboBox*>(c) != nullptr;
}
bool IsDataGrid(const QObject* c) {
    // QTableWidget derives from QTableView, so the first test alone would also take in ColumnGrid.
    return qobject_cast<const QTableView*>(c) != nullptr && qobject_cast<const QTableWidget*>(c) == nullptr;
}

QObjectList Owned(const QObject* owner) {
    QObjectList out;
    Collect(owner, out);
    return out;
}

bool HasCaption(const QObject* c) {
    if (IsForm(c) || ClassInfoProperty(c, "Caption")) return true;
    if (const auto* l = qobject_cast<const QLabel*>(c)) return !IsPicture(l);
    return qobject_cast<const QAbstractButton*>(c) || qobject_cast<const QGroupBox*>(c);
}

// The branches keep the same order as in SetCaption; otherwise a caption could be read from one
// property and written to another.
QString Caption(const QObject* c) {
    if (IsForm(c)) return static_cast<const QWidget*>(c)->windowTitle();
    if (const char* p = ClassInfoProperty(c, "Caption")) return c->property(p).toString();
    if (const auto* l = qobject_cast<const QLabel*>(c)) return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(c)) return b->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(c)) return g->title();
    return {};
}

void SetCaption(QObject* c, const QString& value) {
    if (IsForm(c)) {
        static_cast<QWidget*>(c)->setWindowTitle(value);
    } else if (const char* p = ClassInfoProperty(c, "Caption")) {
        c->setProperty(p, value);
    } else if (auto* l = qobject_cast<QLabel*>(c)) {
        l->setText(value);
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        b->setText(value);
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
        g->setTitle(value);
    }
}

bool HasText(const QObject* c) {
    return ClassInfoProperty(c, "Text") || qobject_cast<const QLineEdit*>(c) ||
           qobject_cast<const QPlainTextEdit*>(c) || qobject_cast<const QTextEdit*>(c) ||
           qobject_cast<const QComboBox*>(c);
}

QString Text(const QObject* c) {
    if (const char* p = ClassInfoProperty(c, "Text")) return c->property(p).toString();
    if (const auto* e = qobject_cast<const QLineEdit*>(c)) return e->text();
    if (const auto* e = qobject_cast<const QPlainTextEdit*>(c)) return e->toPlainText();
    // Plain text both ways: formatting in the editor is not part of the value and is gone after
    // SetText.
    if (const auto* e = qobject_cast<const QTextEdit*>(c)) return e->toPlainText();
    if (const auto* b = qobject_cast<const QComboBox*>(c)) return b->currentText();
    return {};
}

void SetText(QObject* c, const QString& value) {
    if (const char* p = ClassInfoProperty(c, "Text")) {
        c->setProperty(p, value);
    } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
        e->setText(value);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(c)) {
        e->setPlainText(value);
    } else if (auto* e = qobject_cast<QTextEdit*>(c)) {
        e->setPlainText(value);
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        // A combo box that is not editable selects the entry with this text; a value missing from
        // its list changes nothing.
        b->setCurrentText(value);
    }
}

bool HasSQL(const QObject* c) {
    // Declared properties count, inherited ones included, so ReadOnlyQuery qualifies through
    // TQuery; a dynamic property named SQL does not.
    return c->metaObject()->indexOfProperty("SQL") >= 0;
}

} // namespace Components
