#pragma once

#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/device/api_service.h"
#include "support/shell_fixture.h"
#include "widgets/app_theme.h"
#include "widgets/snack_bar.h"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>

// A view of the maintenance screen in a plain window, over the real device
// data service on a manual clock, with the fake logger on loopback (and a fake
// Bluetooth link when a test attaches one).
struct DeviceFormFixture {
    ManualClock clock;
    ShellRegistry shell;
    FakeLoggerHttp http;
    FakeBleLink ble;
    std::unique_ptr<AppTheme> theme;
    std::unique_ptr<QWidget> window;

    DeviceFormFixture() { shell.registry.setClock(&clock); }
    ~DeviceFormFixture()
    {
        // The view goes before the services it calls on its way out; what the
        // services still wait on (a held transfer, a timer) ends while they exist.
        window.reset();
        ble.holdTransfers = false;
        while (ble.heldTransfers() > 0)
            ble.release();
        clock.settle();
    }

    ApiService &api() { return shell.registry.get<ApiService>(); }
    void useWifi() { api().setDeviceIp(http.address()); }
    void useBluetooth() { api().attachBleForOta(&ble); }

    void setTheme(bool dark)
    {
        theme = std::make_unique<AppTheme>();
        theme->setTarget(dark ? AppColors::dark() : AppColors::light(), false);
    }

    // A window holding what make() builds inside it.
    template <class View>
    View *show(const std::function<View *(QWidget *window)> &make, QSize size = {900, 760})
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        View *view = make(window.get());
        layout->addWidget(view);
        SnackBarHost::of(window.get());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return view;
    }

    // Runs the event loop (no clock time) until done, for at most limitMs of wall time.
    static bool waitFor(const std::function<bool()> &done, int limitMs = 10000)
    {
        return QTest::qWaitFor(done, limitMs);
    }

    QString snack() const
    {
        SnackBarHost *host = window ? window->findChild<SnackBarHost *>() : nullptr;
        return host && host->isShowing() ? host->text() : QString();
    }
    SnackBarHost *snackHost() const { return window->findChild<SnackBarHost *>(); }

    template <class W = QWidget>
    W *visible(const QString &name) const
    {
        if (!window)
            return nullptr;
        for (W *w : window->findChildren<W *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    static void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    QStringList paths() const
    {
        QStringList out;
        for (const auto &r : http.requests())
            out << QString::fromLatin1(r.method + ' ' + r.path);
        return out;
    }
};
