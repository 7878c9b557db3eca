#include "app/Application.h"
#include "app/LanguageExport.h"
#include "app/ProgramExit.h"
#include "app/ServiceNotifier.h"
#include "app/StationCheck.h"
#include "app/StopSignals.h"
#include "platform/DataLink.h"
#include "platform/LocaleFormats.h"
#include "platform/Log.h"
#include "translation/Translators.h"
#include "ui/DataLinkDialog.h"
#include "ui/Dialogs.h"
#include "ui/_main.h"

#include <clocale>

int main(int argc, char** argv) {
    LocaleFormats::PinLocalTimeZone();
    // ODBCINI is set here, while this is the only thread: no other may be reading the environment meanwhile.
    PreparePrivateOdbcIni();
    // Everything on standard error has the log's form, Qt's own complaints while it starts included.
    RouteQtMessagesToLog();
    // The station's self-check: a report on standard output and no window, so it needs no display.
    if (IsStationCheckCommand(argc, argv)) return RunStationCheck(argc, argv);
    FornalhaApplication app(argc, argv);
    // Formats read the user's locale themselves; the process parses numbers the C way.
    std::setlocale(LC_NUMERIC, "C");
    RegisterTranslators();

    int rc = 0;
    bool stopped = false;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == u"--export-language"_qs) {
        // Starts a new language: the built-in texts of every window and message, then exits.
        try {
            ExportLanguageFile(args[2]);
        } catch (const std::exception& e) {
            LogError(QString::fromUtf8(e.what()));
            rc = 1;
        }
    } else if (args.size() == 2 && args[1] == u"--data-link"_qs) {
        // Fills in, tests and writes the station's data link in the working directory, then exits.
        rc = RunDataLinkDialog(u"Petisco.UDL"_qs);
    } else {
        // Made before the window so that it outlives it: a signal while the window is torn down is not the
        // default's sudden end, unless it is the second.
        StopSignals stopSignals;
        Tmain main;
        QObject::connect(&stopSignals, &StopSignals::stopAsked, &main, &Tmain::BeginStop);
        main.StartDatabaseThread();
        // Started as a systemd service: ready once the board is up, and the watchdog pinged from this thread.
        ServiceNotifier notifier(main);
        main.show();
        rc = main.StartupFailed() ? 1 : app.exec();
        stopped = main.StopAsked();
    }
    // Last, once the window and its workers are gone.
    if (stopped) LogInfo(u"monitor stopped"_qs);
    // A database thread still inside a login or a statement, or a printer worker stuck in a system call, was left
    // behind so that closing never hangs: then the program ends without tearing down the libraries it is in.
    return FinishProgram(rc);
}
