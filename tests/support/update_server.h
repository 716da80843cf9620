#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/https_test_server.h"

// Needs what https_test_server.h needs.
namespace orvane::test {

// A fake update server on loopback: whatever was put under a path is served there (version
// records, changelogs, packages, signatures); anything else is a 404 page. Every request's path
// is recorded. Contents can change while it runs.
class UpdateServer {
public:
    struct Reply {
        std::string body{};
        int status = 200;
        std::string content_type = "application/octet-stream";
        bool without_length = false;  // sent chunked, so the client learns no Content-Length
    };

    explicit UpdateServer(HttpsTestServer::Scheme scheme = HttpsTestServer::Scheme::https) : web_(scheme) {
        web_.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request.path);
                const auto found = replies_.find(request.path);
                if (found == replies_.end()) {
                    response.status = 404;
                    response.set_content("<html>not here</html>", "text/html");
                    return;
                }
                reply = found->second;
            }
            response.status = reply.status;
            if (!reply.without_length) {
                response.set_content(reply.body, reply.content_type.c_str());
                return;
            }
            response.set_chunked_content_provider(reply.content_type.c_str(),
                                                  [body = reply.body](size_t, httplib::DataSink& sink) {
                                                      sink.write(body.data(), body.size());
                                                      sink.done();
                                                      return true;
                                                  });
        });
        web_.start();
    }

    void put(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void put_json(const std::string& path, const std::string& json) {
        put(path, {.body = json, .content_type = "application/json"});
    }
    // Every file below `folder` at its path below the root, as a static web server publishes a
    // folder copied to it.
    void put_folder(const std::string& folder) {
        const QDir base(QString::fromStdString(folder));
        QDirIterator walk(base.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error("update server: cannot read " + path.toStdString());
            }
            const std::string url = "/" + base.relativeFilePath(path).toStdString();
            put(url,
                {.body = file.readAll().toStdString(),
                 .content_type = url.ends_with(".json") ? "application/json" : "application/octet-stream"});
        }
    }
    void remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        replies_.erase(path);
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return int(std::count(requests_.begin(), requests_.end(), path));
    }

    std::string base_url() const { return web_.base_url(); }
    std::string url(const std::string& path) const { return web_.url(path); }
    void stop() { web_.stop(); }

private:
    HttpsTestServer web_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
};

// An address on loopback where nothing listens: a port that was bound and let go again.
inline std::string unreachable_base_url() {
    HttpsTestServer closed(HttpsTestServer::Scheme::http);
    const std::string url = closed.base_url();
    closed.stop();
    return url;
}

}  // namespace orvane::test
