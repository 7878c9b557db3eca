#include "app/ProgramExit.h"

#include "db/DatabaseThread.h"
#include "kitchen/TicketSpooler.h"
#include "platform/Log.h"
#include "translation/LanguagePacks.h"
#include "translation/Translators.h"

#include <cstdio>
#include <cstdlib>

int FinishProgram(int rc, bool leftBehind) {
    if (leftBehind || DatabaseThread::AnyAbandoned() || TicketSpooler::AnyAbandoned()) {
        FlushLog();
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    UnregisterTranslators();
    ReleaseTranslatorRegistry();
    return rc;
}
