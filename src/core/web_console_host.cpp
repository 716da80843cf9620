#include "core/web_console_host.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <cstdio>

#include "config/config_manager.h"
#include "core/console_controller.h"
#include "core/i18n.h"
#include "platform/port_probe.h"

namespace orvane {
namespace {

constexpr int kDefaultPort = 8899;

int stored_port(const ConfigManager& config) {
    const Json port = config.get("web_port", kDefaultPort);
    return port.is_number_integer() ? port.get<int>() : kDefaultPort;
}

// The module's file in the resource folder, whatever this system calls a shared library.
QString module_file(const std::string& resource_dir) {
    const QDir dir(QString::fromStdString(resource_dir));
    for (const char* name : {"web_server.so", "web_server.dll", "web_server.dylib"}) {
        if (dir.exists(QString::fromLatin1(name))) {
            return dir.filePath(QString::fromLatin1(name));
        }
    }
    return {};
}

}  // namespace

WebConsoleHost::WebConsoleHost(WebConsoleHostContext context) : c_(std::move(context)) {}

WebConsoleHost::~WebConsoleHost() {
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
        ++run_;
    }
    if (shutdown_) {
        shutdown_();
    }
    for (Serving& serving : threads_) {
        if (serving.thread.joinable()) {
            serving.thread.join();
        }
    }
    // The module stays loaded: code of it may still be on the way out of a thread's last call.
}

bool WebConsoleHost::running() const {
    const std::lock_guard lock(mutex_);
    return running_;
}

void WebConsoleHost::_join_finished() {
    // Threads of earlier runs that have returned; a stopped run returns within seconds.
    threads_.remove_if([](Serving& serving) {
        if (!serving.returned->load()) {
            return false;
        }
        serving.thread.join();
        return true;
    });
}

void WebConsoleHost::start(std::optional<int> chosen_port) {
    if (running()) {
        return;
    }
    _join_finished();
    const int port = chosen_port ? *chosen_port : stored_port(c_.config);
    // Another program on the port would take the console's connections, or refuse them.
    if (platform::tcp_port_answers("127.0.0.1", port, std::chrono::seconds(1))) {
        c_.log(_("⚠️ Web 端口 {} 已被占用，请更换端口或关闭占用程序", port));
        return;
    }
    const QString file = module_file(c_.resource_dir);
    if (file.isEmpty()) {
        c_.log(_("⚠️ web_server 不存在，无法启动 Web 端"));
        return;
    }
    // Loaded once and kept: the module's code must stay while any thread may still run it.
    if (!module_ || module_->fileName() != file) {
        module_ = std::make_unique<QLibrary>(file);
    }
    if (!module_->load()) {
        c_.log(_("⚠️ Web 端启动失败: {}", module_->errorString().toStdString()));
        std::fprintf(stderr, "web console: %s\n", module_->errorString().toUtf8().constData());
        return;
    }
    auto* web_port = reinterpret_cast<int*>(module_->resolve("WEB_PORT"));
    const auto run = reinterpret_cast<Run>(module_->resolve("run_web_server"));
    shutdown_ = reinterpret_cast<Shutdown>(module_->resolve("shutdown_web_server"));
    if (!run) {
        c_.log(_("⚠️ Web 端启动失败: {}", "run_web_server"));
        return;
    }
    if (web_port) {
        *web_port = port;
    }
    unsigned long long this_run = 0;
    {
        const std::lock_guard lock(mutex_);
        running_ = true;
        this_run = ++run_;
    }
    const std::string config_file = c_.config.path();
    Serving& serving = threads_.emplace_back();
    serving.thread = std::thread([this, run, port, config_file, this_run, returned = serving.returned] {
        const int result = run(port, config_file.c_str(), &c_.controller);
        _ended(this_run, result);
        returned->store(true);
    });
    c_.log(_("🌐 Web 控制端已启动: http://localhost:{}", port));
    c_.state_changed(true);
}

void WebConsoleHost::_ended(unsigned long long run, int result) {
    {
        const std::lock_guard lock(mutex_);
        if (run != run_ || !running_ || result == 0) {
            return;  // stopped on purpose, or an older run
        }
        running_ = false;
    }
    // It could not serve (the module logged why): the status must not say it runs.
    c_.state_changed(false);
}

void WebConsoleHost::stop() {
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
        ++run_;
    }
    if (shutdown_) {
        shutdown_();
    }
    c_.log(_("🌐 Web 控制端已停止"));
    c_.state_changed(false);
}

}  // namespace orvane
