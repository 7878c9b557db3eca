#include "app/Application.h"
#include "app/LanguageExport.h"
#include "app/ProgramExit.h"
#include "app/ServiceNotifier.h"
#include "app/StationCheck.h"
#include "app/StopSignals.h"
#include "platform/DataLink.h"
#include "platform/DataLinkFile.h"
#include "platform/LocaleFormats.h"
#include "platform/Log.h"
#include "translation/Translators.h"
#include "ui/DataLinkDialog.h"
#include "ui/Dialogs.h"
#include "ui/_main.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: fornalha                           the kitchen order monitor, in the station's folder\n"
    "       fornalha --check                   check the station: settings, language, database, printer, sound\n"
    "       fornalha --data-link [--as-root]   fill in, test and write the data link Petisco.UDL of this folder\n"
    "       fornalha --export-language FILE    write the built-in texts, the start of a language file\n"
    "       fornalha --help                    this text\n"
    "\n"
    "--as-root lets root write the data link in a folder of another user; without it root is refused there\n"
    "and told to run it as the station's user (sudo -u USER fornalha --data-link).\n";

} // namespace

int main(int argc, char** argv) {
    LocaleFormats::PinLocalTimeZone();
    // ODBCINI is set here, while this is the only thread: no other may be reading the environment meanwhile.
    PreparePrivateOdbcIni();
    // Everything on standard error has the log's form, Qt's own complaints while it starts included.
    RouteQtMessagesToLog();
    // The station's self-check: a report on standard output and no window, so it needs no display.
    if (IsStationCheckCommand(argc, argv)) return RunStationCheck(argc, argv);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool dataLink = argc >= 2 && std::strcmp(argv[1], "--data-link") == 0 &&
                          (argc == 2 || (argc == 3 && std::strcmp(argv[2], "--as-root") == 0));
    const bool asRoot = dataLink && argc == 3;
    // Refused before a window opens: root writing in a station's folder is told whom to run it as.
    if (dataLink && !asRoot) {
        const QString refusal = DataLinkRootRefusal(u"Petisco.UDL"_qs);
        if (!refusal.isEmpty()) {
            LogError(refusal);
            FlushLog();
            return 2;
        }
    }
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
    } else if (dataLink) {
        // Fills in, tests and writes the station's data link in the working directory, then exits.
        rc = RunDataLinkDialog(u"Petisco.UDL"_qs, asRoot);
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
