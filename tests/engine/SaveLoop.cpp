// Saves BD.ini over and over, alternating two complete settings, and prints a
// dot after each save, until it is killed.
#include "core/SettingsRepository.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER\n", argv[0]);
        return 2;
    }
    const SettingsRepository file(QString::fromLocal8Bit(argv[1]));
    Settings first;
    first.currency = QStringLiteral("FIRST");
    first.DfFail750 = QStringLiteral("first.bmp");
    Settings second;
    second.currency = QStringLiteral("SECOND");
    second.DfFail750 = QStringLiteral("second.bmp");
    for (unsigned long round = 0;; ++round) {
        const SettingsOutcome outcome = file.SaveGeneralSettings(round % 2 ? second : first);
        if (!outcome.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(outcome.error));
            return 1;
        }
        std::fputc('.', stdout);
        std::fflush(stdout);
    }
}
