#pragma once
#include "translation/LanguagePacks.h"

// The translators of composite components, one translator class per kind, each registered under the class name
// of the Qt class that stands for that kind (see the README's table).

// Registers every translator, in the fixed order, on the registry (at start-up, before any window).
void RegisterTranslators();
// Unregisters every translator class (at shutdown), which leaves the registry empty.
void UnregisterTranslators();

// Class references of the translators, for registration tests.
extern const TTranslatorClass TTreeViewTranslatorClass;
extern const TTranslatorClass TListViewTranslatorClass;
extern const TTranslatorClass TComboBoxTranslatorClass;
extern const TTranslatorClass TAdvComboBoxTranslatorClass;
extern const TTranslatorClass TAdvPanelTranslatorClass;
extern const TTranslatorClass TFolderDialogTranslatorClass;
extern const TTranslatorClass TAdvStringGridTranslatorClass;
extern const TTranslatorClass TAdvSmoothLabelTranslatorClass;
extern const TTranslatorClass TDBGridTranslatorClass;
extern const TTranslatorClass TAdvSmoothListBoxTranslatorClass;
extern const TTranslatorClass TAdvSmoothPopupTranslatorClass;
extern const TTranslatorClass TAdvSmoothPanelTranslatorClass;
extern const TTranslatorClass TAdvSmoothSliderTranslatorClass;
extern const TTranslatorClass TPageControlTranslatorClass;
extern const TTranslatorClass TsuiPageControlTranslatorClass;
extern const TTranslatorClass TZReadOnlyQueryTranslatorClass;
extern const TTranslatorClass TZQueryTranslatorClass;
extern const TTranslatorClass TDBAdvGridTranslatorClass;
extern const TTranslatorClass TListBoxTranslatorClass;
