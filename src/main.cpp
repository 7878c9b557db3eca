#include "board/_dm.h"
#include "board/_main.h"
#include "platform/Application.h"

#include <clocale>

int main(int argc, char** argv) {
    FornalhaApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Fornalha"));
    // Formats read the user's locale themselves; the process parses numbers the C way.
    std::setlocale(LC_NUMERIC, "C");

    Tmain main;
    Tdm dm;
    main.AttachDataModule(&dm);
    main.show();
    if (main.StartupFailed()) return 1;
    return app.exec();
}
