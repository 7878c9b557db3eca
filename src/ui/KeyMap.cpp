/*
 * Turns key presses into board operations by way of one table, which gives each operation its INI
 * entry name and its default keys. A KeyMap starts out filled from that table; LoadKeyMap then
 * walks the same table and hands each entry's text to Read, which replaces, clears or keeps the
 * keys of that one operation. Keys are stored without the keypad flag and Find strips it from the
 * press too, so both sides compare alike.
 */
#include "ui/KeyMap.h"

#include "platform/ProfileIni.h"

#include <QKeySequence>

#include <algorithm>

namespace {

struct Operation {
    BoardKey key;
    const char* entry;
    const char* defaults; // portable key names, separated by commas
};

constexpr Operation kOperations[] = {
    {BoardKey::PainelAnterior, "PainelAnterior", "Left"},
    {BoardKey::PainelSeguinte, "PainelSeguinte", "Right"},
    {BoardKey::LinhaAnterior, "LinhaAnterior", "Up"},
    {BoardKey::LinhaSeguinte, "LinhaSeguinte", "Down"},
    {BoardKey::Painel1, "Painel1", "1"},
    {BoardKey::Painel2, "Painel2", "2"},
    {BoardKey::Painel3, "Painel3", "3"},
    {BoardKey::Painel4, "Painel4", "4"},
    {BoardKey::Painel5, "Painel5", "5"},
    {BoardKey::Painel6, "Painel6", "6"},
    {BoardKey::Painel7, "Painel7", "7"},
    {BoardKey::Painel8, "Painel8", "8"},
    {BoardKey::Painel9, "Painel9", "9"},
    {BoardKey::Painel10, "Painel10", "0"},
    {BoardKey::LinhaPronta, "LinhaPronta", "Return, Enter"},
    {BoardKey::PedidoCompleto, "PedidoCompleto", "Space"},
    {BoardKey::Escolher, "Escolher", "Ins"},
    {BoardKey::Comentario, "Comentario", "Home"},
    {BoardKey::PaginaAnterior, "PaginaAnterior", "PgUp"},
    {BoardKey::PaginaSeguinte, "PaginaSeguinte", "PgDown"},
    {BoardKey::Recuperar, "Recuperar", "Backspace"},
};

// The search result is dereferenced unchecked: every BoardKey must have a row in kOperations, so a
// new operation is added to both.
const Operation& OperationOf(BoardKey key) {
    return *std::find_if(std::begin(kOperations), std::end(kOperations),
                         [key](const Operation& o) { return o.key == key; });
}

// A keypad key is the same key as on the main keyboard.
QKeyCombination WithoutKeypad(QKeyCombination key) {
    // Other modifiers stay, so Ctrl+R and R remain different keys. Keypad Enter has a key code of
    // its own, which is why LinhaPronta lists both Return and Enter.
    return QKeyCombination(key.keyboardModifiers() & ~Qt::KeypadModifier, key.key());
}

// The keys a text names, or nothing when one of its names is not a single key.
std::optional<std::vector<QKeyCombination>> ParseKeys(const QString& text) {
    std::vector<QKeyCombination> keys;
    for (const QString& part : text.split(u',')) {
        const QString name = part.trimmed();
        // One bad name rejects the whole text: "F5," splits into "F5" and an empty part and yields
        // nothing, not F5 alone.
        if (name.isEmpty()) return std::nullopt;
        const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
        if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
        keys.push_back(WithoutKeypad(sequence[0]));
    }
    return keys;
}

} // namespace

KeyMap::KeyMap() {
    for (const Operation& o : kOperations) {
        const auto defaults = ParseKeys(QString::fromLatin1(o.defaults));
        // value() throws if a default in the table does not parse, so a mistyped row fails at
        // construction.
        for (QKeyCombination key : defaults.value()) keys_.emplace_back(key, o.key);
    }
}

QString KeyMap::EntryName(BoardKey operation) {
    return QString::fromLatin1(OperationOf(operation).entry);
}

void KeyMap::Read(BoardKey operation, const std::optional<QString>& entry) {
    if (!entry) return;
    // Stays empty for a blank entry, so the erase below leaves the operation without keys.
    std::vector<QKeyCombination> keys;
    if (!entry->trimmed().isEmpty()) {
        const auto parsed = ParseKeys(*entry);
        if (!parsed) {
            warnings_ << QStringLiteral("[TECLADO] %1=%2 does not name keys; the default %3 stays")
                             .arg(EntryName(operation), *entry, QString::fromLatin1(OperationOf(operation).defaults));
            return;
        }
        keys = *parsed;
    }
    // Reached only once the entry has parsed, so a rejected one leaves the earlier keys untouched.
    std::erase_if(keys_, [operation](const auto& k) { return k.second == operation; });
    for (QKeyCombination key : keys) keys_.emplace_back(key, operation);
}

std::optional<BoardKey> KeyMap::Find(QKeyCombination key) const {
    const QKeyCombination wanted = WithoutKeypad(key);
    // The earliest pair wins when two operations share a key: with only Recuperar set to "Space",
    // Space still finds PedidoCompleto, whose default pair comes first.
    for (const auto& [k, operation] : keys_)
        if (k == wanted) return operation;
    return std::nullopt;
}

std::vector<QKeyCombination> KeyMap::KeysOf(BoardKey operation) const {
    std::vector<QKeyCombination> out;
    for (const auto& [k, o] : keys_)
        if (o == operation) out.push_back(k);
    return out;
}

KeyMap LoadKeyMap(const QString& path) {
    KeyMap map;
    const IniFile ini(path);
    // A value read from a line cannot hold a line break: a default of "\n\x01" marks an absent entry (trailing
    // blanks of a default are trimmed, so the marker ends in a character that is no blank).
    const QString absent = QStringLiteral("\n\x01");
    for (const Operation& o : kOperations) {
        const QString text = ini.ReadString(u"TECLADO"_qs, QString::fromLatin1(o.entry), absent);
        map.Read(o.key, text == absent ? std::nullopt : std::optional<QString>(text));
    }
    return map;
}
