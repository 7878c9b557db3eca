/*
 * Checks how LoadKeyMap turns an ini file into a lookup from key combinations to board operations.
 * Each test writes its own Fornalha.ini to a temporary folder, loads it and queries the resulting
 * map. The first test pins the default keys; the second overrides some of them, so a changed
 * default usually has to be updated in both.
 */
#include "ui/KeyMap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QKeyCombination Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return QKeyCombination(modifiers, key);
}

TEST(KeyMapTest, TheDefaultKeysWithoutASection) {
    TempFolder work;
    // The file exists but has no [TECLADO] section, so every key found below must come from the
    // defaults.
    work.Write(u"Fornalha.ini"_qs, "[OPCOES]\r\nResolucaoX=1024\r\n");
    const KeyMap map = LoadKeyMap(work.Path(u"Fornalha.ini"_qs));
    const std::pair<QKeyCombination, BoardKey> cases[] = {
        {Key(Qt::Key_Left), BoardKey::PainelAnterior},
        {Key(Qt::Key_Right), BoardKey::PainelSeguinte},
        {Key(Qt::Key_Up), BoardKey::LinhaAnterior},
        {Key(Qt::Key_Down), BoardKey::LinhaSeguinte},
        {Key(Qt::Key_1), BoardKey::Painel1},
        {Key(Qt::Key_9), BoardKey::Painel9},
        {Key(Qt::Key_0), BoardKey::Painel10},
        {Key(Qt::Key_7, Qt::KeypadModifier), BoardKey::Painel7}, // the keypad's digits too
        {Key(Qt::Key_Return), BoardKey::LinhaPronta},
        {Key(Qt::Key_Enter, Qt::KeypadModifier), BoardKey::LinhaPronta},
        {Key(Qt::Key_Space), BoardKey::PedidoCompleto},
        {Key(Qt::Key_Insert), BoardKey::Escolher},
        {Key(Qt::Key_Home), BoardKey::Comentario},
        {Key(Qt::Key_PageUp), BoardKey::PaginaAnterior},
        {Key(Qt::Key_PageDown), BoardKey::PaginaSeguinte},
        {Key(Qt::Key_Backspace), BoardKey::Recuperar},
    };
    for (const auto& [key, operation] : cases) {
        SCOPED_TRACE(KeyMap::EntryName(operation).toStdString());
        EXPECT_EQ(map.Find(key), operation);
    }
    EXPECT_EQ(map.Find(Key(Qt::Key_A)), std::nullopt);
    // Modifiers count in the lookup: Return alone marks a line ready, Ctrl+Return finds nothing.
    EXPECT_EQ(map.Find(Key(Qt::Key_Return, Qt::ControlModifier)), std::nullopt);
    EXPECT_TRUE(map.Warnings().isEmpty());
}

// A changed entry replaces the default keys, several keys and modifiers included; an empty one switches the
// operation off; one that does not name keys keeps the default and says so.
TEST(KeyMapTest, EntriesOfTheSectionReplaceTheDefaults) {
    TempFolder work;
    // Five entries cover a list with a modifier, an empty value, an unknown name, a gap in a list
    // and surrounding spaces.
    work.Write(u"Fornalha.ini"_qs, "[TECLADO]\r\n"
                                   "LinhaPronta=F5, Ctrl+R\r\n"
                                   "PedidoCompleto=\r\n"
                                   "Recuperar=NoSuchKey\r\n"
                                   "Escolher=F1,,F2\r\n"
                                   "Comentario= F9 \r\n");
    const KeyMap map = LoadKeyMap(work.Path(u"Fornalha.ini"_qs));
    EXPECT_EQ(map.Find(Key(Qt::Key_F5)), BoardKey::LinhaPronta);
    EXPECT_EQ(map.Find(Key(Qt::Key_R, Qt::ControlModifier)), BoardKey::LinhaPronta);
    EXPECT_EQ(map.Find(Key(Qt::Key_Return)), std::nullopt) << "the old key no longer works";
    EXPECT_EQ(map.Find(Key(Qt::Key_Space)), std::nullopt) << "an empty entry switches the operation off";
    EXPECT_TRUE(map.KeysOf(BoardKey::PedidoCompleto).empty());
    EXPECT_EQ(map.Find(Key(Qt::Key_Backspace)), BoardKey::Recuperar) << "a bad name keeps the default";
    EXPECT_EQ(map.Find(Key(Qt::Key_Insert)), BoardKey::Escolher) << "an empty name among others is bad too";
    // F1 is a valid name, but the gap in "F1,,F2" rejects the whole entry, not just the empty
    // part.
    EXPECT_EQ(map.Find(Key(Qt::Key_F1)), std::nullopt);
    EXPECT_EQ(map.Find(Key(Qt::Key_F9)), BoardKey::Comentario);
    EXPECT_EQ(map.Find(Key(Qt::Key_Home)), std::nullopt);
    // Only the two bad entries warn; the empty PedidoCompleto does not. ASSERT stops here on a
    // wrong count, before the indexing below.
    ASSERT_EQ(map.Warnings().size(), 2);
    // Warnings do not follow the file's order: Recuperar is written before Escolher, yet Escolher
    // is reported first.
    EXPECT_TRUE(map.Warnings()[0].contains(u"Escolher=F1,,F2"_qs)) << map.Warnings()[0].toStdString();
    EXPECT_TRUE(map.Warnings()[1].contains(u"Recuperar=NoSuchKey"_qs)) << map.Warnings()[1].toStdString();
}

} // namespace
