#include "app/ProgramExit.h"

#include "db/DatabaseThread.h"
#include "kitchen/TicketSpooler.h"
#include "platform/DataLink.h"
#include "platform/Log.h"
#include "translation/LanguagePacks.h"
#include "translation/Translators.h"

#include <cstdio>
#include <cstdlib>

int FinishProgram(int rc, bool leftBehind) {
    if (leftBehind || DatabaseThread::AnyAbandoned() || TicketSpooler::AnyAbandoned()) {
        // No exit handler runs: the private ODBC folder goes here, or it would stay behind.
        RemovePrivateOdbcFolder();
        FlushLog();
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    UnregisterTranslators();
    ReleaseTranslatorRegistry();
    return rc;
}
