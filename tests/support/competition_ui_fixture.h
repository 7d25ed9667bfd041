/*
 * Wires real services to loopback servers so that a test can drive a screen by clicks and read
 * back what it shows or sends. Construction points the settings at the cloud and scoring servers.
 * A test then picks the judge, competition and logger state it needs, and calls show() before
 * dialog() or snack(), which both read the window. The setup steps block until their task ends, so
 * each one sees the state left by the step before.
 */
#pragma once

#include "fakes/fake_cloud_server.h"
#include "fakes/fake_logger_http.h"
#include "fakes/fake_scoring_server.h"
#include "services/cloud/nimbra_service.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "services/prefs/device_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "support/blocking_wait.h"
#include "support/shell_fixture.h"
#include "support/wait_loaded.h"
#include "widgets/dialogs.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

// The competition screens over the real services: a fake cloud and a fake
// scoring service on loopback, a logger on loopback, and a window to show a
// screen in.
struct CompetitionUiFixture {
    // Declared first and so destroyed last: the services outlive the servers and the window.
    ShellRegistry shell;
    FakeCloudServer cloud;
    FakeScoringServer scoring;
    FakeLoggerHttp logger;
    std::unique_ptr<QWidget> window;

    CompetitionUiFixture()
    {
        blockingWait(settings().updateTessaroUrl(cloud.baseUrl()));
        blockingWait(settings().updateVenteloUrl(scoring.baseUrl()));
    }

    ~CompetitionUiFixture()
    {
        // Dialogs close while their window still exists, and the screen goes before the services
        // it uses.
        if (window)
            closeOpenDialogs(window.get());
        window.reset();
        QCoreApplication::processEvents();
    }

    ServiceRegistry &registry() { return shell.registry; }
    ApiService &api() { return shell.registry.get<ApiService>(); }
    SettingsService &settings() { return shell.loadedSettings(); }
    NimbraService &nimbra() { return shell.registry.get<NimbraService>(); }

    // A judge's app in competition mode, in the light or the dark theme.
    void judgeInCompetitionMode(bool dark)
    {
        blockingWait(settings().updateJudgeName(QStringLiteral("Ada Lovelace")));
        blockingWait(settings().updateCompetitionMode(true));
        blockingWait(registry().get<DeviceService>().init());
        auto &theme = registry().get<ThemeService>();
        waitLoaded(theme);
        blockingWait(theme.updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light));
    }

    void selectCompetition(const QString &id, const std::optional<QString> &code)
    {
        blockingWait(settings().updateCompetition(id, QStringLiteral("Spring Cup"), QStringLiteral("f5j"), code));
    }

    // A logger with this serial (empty: none in its status) and last flight.
    void connectLogger(const QByteArray &serial = "AV2-000742", const QByteArray &lastFlight = {})
    {
        // The object stays open here so that the serial can be added before the final brace:
        // "AV2-000742" ends the text with "hw_type":1,"SerialID":"AV2-000742"}. The serial goes in
        // unescaped, so it must hold no quotes or backslashes.
        QByteArray status = R"({"FirmwareVersion":"4.1.36","FwType":"0","hw_type":1)";
        if (!serial.isEmpty())
            status += R"(,"SerialID":")" + serial + '"';
        logger.on(QStringLiteral("getFlashStatus"), FakeLoggerHttp::json(status + '}'));
        logger.on(QStringLiteral("AltrovaConfig"), FakeLoggerHttp::text("NameInKesto: Blue Glider\n"));
        logger.on(QStringLiteral("version.txt"), FakeLoggerHttp::text("UI 2.3"));
        logger.on(QStringLiteral("RTCstatus"), FakeLoggerHttp::text("RTC OK"));
        if (!lastFlight.isEmpty())
            logger.on(QStringLiteral("last_flt_csvString.txt"), FakeLoggerHttp::text(lastFlight));
        // The replies are set up before this point because the status fetch needs them.
        api().setDeviceIp(logger.address());
        blockingWait(api().fetchDeviceStatus());
    }

    // Text that is not a JSON array gives an empty list. An element that is not an object still
    // counts, as an empty object: [{"a":1},2] gives two entries.
    static QList<QJsonObject> pilotsOf(const QByteArray &json)
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
            out << v.toObject();
        return out;
    }

    // Shows the widget alone in a window of its own.
    template <class W>
    W *show(W *widget, int width = 900, int height = 760)
    {
        // A second call destroys the earlier window together with its widget.
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the window the widget's parent, so the widget must be on the heap and
        // the caller must not delete it.
        layout->addWidget(widget);
        SnackBarHost::of(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return widget;
    }

    template <class D = AppDialog>
    D *dialog(const char *name) const
    {
        // Hidden dialogs of the same name are passed over, so one that was closed but not yet
        // deleted is not returned.
        for (D *d : window->findChildren<D *>(QString::fromLatin1(name)))
            if (d->isVisible())
                return d;
        return nullptr;
    }

    static void click(QWidget *in, const char *button)
    {
        auto *b = in->findChild<QAbstractButton *>(QString::fromLatin1(button));
        // A failed check returns from click() only; the calling test is marked as failed but runs
        // on.
        QVERIFY2(b, button);
        QVERIFY2(b->isEnabled(), button);
        QTest::mouseClick(b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString snack() const
    {
        // A null string means no bar is showing, even if the host still holds an older text.
        SnackBarHost *host = SnackBarHost::of(window.get());
        return host->isShowing() ? host->text() : QString();
    }

    QJsonObject bodyOf(const FakeCloudServer::Request &request) const
    {
        return QJsonDocument::fromJson(request.body).object();
    }
};
