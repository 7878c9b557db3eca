#pragma once
#include <QKeyCombination>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What a key of a keyboard or bump bar does on the board.
enum class BoardKey {
    PainelAnterior,
    PainelSeguinte,
    LinhaAnterior,
    LinhaSeguinte,
    Painel1,
    Painel2,
    Painel3,
    Painel4,
    Painel5,
    Painel6,
    Painel7,
    Painel8,
    Painel9,
    Painel10,
    LinhaPronta,
    PedidoCompleto,
    Escolher,
    Comentario,
    PaginaAnterior,
    PaginaSeguinte,
    Recuperar,
};

// The keys of every operation, from section [TECLADO] of Fornalha.ini: each entry (named as the operation)
// holds Qt's portable key names, several separated by commas ("Return, Enter", "F5", "Ctrl+R"). An absent entry
// keeps the operation's default keys, an empty one switches the operation off, and an entry that does not read
// as keys keeps the default and leaves a warning.
class KeyMap {
public:
    // The default keys of every operation.
    KeyMap();
    // The operation a key press stands for; a keypad key counts as the same key of the main keyboard.
    std::optional<BoardKey> Find(QKeyCombination key) const;
    // The keys of one operation.
    std::vector<QKeyCombination> KeysOf(BoardKey operation) const;
    // What was wrong with the entries read, one text for each entry kept at its default.
    const QStringList& Warnings() const { return warnings_; }

    // The name of an operation's entry ("LinhaPronta").
    static QString EntryName(BoardKey operation);
    // Reads the keys of each operation from the text of its entry (an absent entry: std::nullopt).
    void Read(BoardKey operation, const std::optional<QString>& entry);

private:
    std::vector<std::pair<QKeyCombination, BoardKey>> keys_;
    QStringList warnings_;
};

// Reads section [TECLADO] of the INI file at path over the defaults.
KeyMap LoadKeyMap(const QString& path);
