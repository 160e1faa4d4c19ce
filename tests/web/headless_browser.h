// A real browser for the page tests: Debian's chromium, headless, driven over its DevTools
// protocol with a WebSocket. It runs in a profile folder of its own and ends with the object.
#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <map>
#include <string>

#include "http_client.h"

namespace zelvora::test {

class HeadlessBrowser {
 public:
  // Opens `url` in its one tab. The tab starts there: a first navigation away from a blank tab
  // would move it to another renderer, and the DevTools connection with it.
  explicit HeadlessBrowser(const QString& url) {
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--no-default-browser-check"),
                        QStringLiteral("--hide-scrollbars"),
                        QStringLiteral("--remote-debugging-port=0"),
                        QStringLiteral("--user-data-dir=") + profile_.path(),
                        url};
    // Its sandbox refuses to run as root (a CI container).
    if (::geteuid() == 0) args.prepend(QStringLiteral("--no-sandbox"));
    // Not the test's own gate-port emulator: preloaded into the browser, it would take the
    // browser's own calls and crash its pages.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("chromium"), args);
  }
  ~HeadlessBrowser() {
    socket_.abort();
    process_.kill();
    process_.waitForFinished(30000);
  }
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Waits for the browser to listen and attaches to its tab; false (with `error`) when not.
  bool Attach(std::string& error) {
    if (!process_.waitForStarted(60000)) {
      error = "chromium did not start (the Debian package chromium is needed)";
      return false;
    }
    // The browser writes its port into the profile once it listens.
    QByteArray port;
    if (!Until([&] {
          QFile file(profile_.filePath(QStringLiteral("DevToolsActivePort")));
          if (file.open(QIODevice::ReadOnly)) port = file.readLine().trimmed();
          return !port.isEmpty() || process_.state() == QProcess::NotRunning;
        }) ||
        port.isEmpty()) {
      error = "chromium never opened its DevTools port";
      return false;
    }
    // The tab's own endpoint, from the browser's list of targets.
    QString tab;
    Until([&] {
      const HttpReply list = GetPath(static_cast<quint16>(port.toUInt()), "/json/list");
      for (const QJsonValue t : QJsonDocument::fromJson(list.body).array()) {
        if (t[QStringLiteral("type")].toString() == QStringLiteral("page")) {
          // Its own address may name "localhost", which need not be the address it listens on.
          tab = QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2")
                    .arg(QString::fromLatin1(port), t[QStringLiteral("id")].toString());
        }
      }
      return !tab.isEmpty();
    });
    if (tab.isEmpty()) {
      error = "chromium shows no tab";
      return false;
    }
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
      const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
      if (message.contains(QStringLiteral("id"))) {
        replies_[message[QStringLiteral("id")].toInt()] = message;
      }
    });
    socket_.open(QUrl(tab));
    if (!Until([&] { return socket_.state() == QAbstractSocket::ConnectedState; })) {
      error = "no DevTools connection: " + socket_.errorString().toStdString();
      return false;
    }
    return true;
  }

  // One DevTools command; its reply's "result", or an object with "error".
  QJsonObject Call(const QString& method, const QJsonObject& params = {}) {
    const int id = nextId_++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty()) message[QStringLiteral("params")] = params;
    socket_.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (!Until([&] { return replies_.count(id) > 0; })) {
      return {{QStringLiteral("error"), QStringLiteral("no reply to ") + method}};
    }
    const QJsonObject reply = replies_[id];
    replies_.erase(id);
    if (reply.contains(QStringLiteral("error"))) return reply;
    return reply[QStringLiteral("result")].toObject();
  }

  // The value of a JavaScript expression in the page (strings, numbers, booleans, null).
  QJsonValue Evaluate(const QString& expression) {
    const QJsonObject result =
        Call(QStringLiteral("Runtime.evaluate"),
             {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}});
    return result[QStringLiteral("result")].toObject()[QStringLiteral("value")];
  }
  // Evaluates `expression` until it gives `expected`; false when it never does.
  bool WaitFor(const QString& expression, const QJsonValue& expected) {
    return Until([&] { return Evaluate(expression) == expected; });
  }

  // Goes to another page of the same site, in the same renderer.
  void Navigate(const QString& path) {
    Evaluate(QStringLiteral("location.assign('%1')").arg(path));
  }
  // The viewport as a screen of that size shows it.
  void Viewport(int width, int height, bool mobile) {
    Call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), mobile}});
  }
  // What an empty page shows: nothing at all, as a streaming program's browser source has it.
  void TransparentBackground() {
    Call(QStringLiteral("Emulation.setDefaultBackgroundColorOverride"),
         {{QStringLiteral("color"), QJsonObject{{QStringLiteral("r"), 0},
                                                {QStringLiteral("g"), 0},
                                                {QStringLiteral("b"), 0},
                                                {QStringLiteral("a"), 0}}}});
  }
  // A PNG of the viewport, written to `path`; its bytes.
  QByteArray Screenshot(const QString& path) {
    const QJsonObject shot =
        Call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), "png"}});
    const QByteArray png =
        QByteArray::fromBase64(shot[QStringLiteral("data")].toString().toLatin1());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(png);
    return png;
  }

 private:
  QTemporaryDir profile_;
  QProcess process_;
  QWebSocket socket_;
  std::map<int, QJsonObject> replies_;
  int nextId_ = 1;
};

}  // namespace zelvora::test
