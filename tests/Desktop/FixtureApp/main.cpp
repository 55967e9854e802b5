// parlix-fixture-app: a window with a single-line and a multi-line text field, visible to
// accessibility, for the desktop tests that type into fields and read them back.
//
//   parlix-fixture-app [--focus single|multi|password] [--single TEXT] [--multi TEXT] [--password]
//
// --password adds a third, password field (echo mode Password, field "password").
// Prints "ready" on standard output once the window is active with the field focused, then one JSON line each
// time a field's text changes: {"field":"single","text":"..."} (field "single" or "multi"),
// so a test can see what arrived without going through accessibility.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void report(const char* field, const QString& text) {
  const QJsonObject line{{"field", field}, {"text", text}};
  std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Register with the accessibility bus whatever the desktop's setting says.
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QApplication app(argc, argv);
  QApplication::setApplicationName("parlix-fixture-app");

  QCommandLineParser options;
  options.addOption({"focus", "Field focused at start: single or multi.", "field", "single"});
  options.addOption({"single", "Initial text of the single-line field.", "text"});
  options.addOption({"multi", "Initial text of the multi-line field.", "text"});
  options.addOption({"password", "Add a password field."});
  options.process(app);

  QWidget window;
  window.setWindowTitle("Parlix fixture");
  window.resize(480, 260);
  auto* single = new QLineEdit(options.value("single"));
  single->setObjectName("single");
  single->setAccessibleName("Single line");
  auto* multi = new QPlainTextEdit(options.value("multi"));
  multi->setObjectName("multi");
  multi->setAccessibleName("Multi line");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(single);
  layout->addWidget(multi);
  QLineEdit* password = nullptr;
  if (options.isSet("password")) {
    password = new QLineEdit;
    password->setObjectName("password");
    password->setAccessibleName("Password");
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(password);
    QObject::connect(password, &QLineEdit::textChanged, [](const QString& text) { report("password", text); });
  }

  QObject::connect(single, &QLineEdit::textChanged, [](const QString& text) { report("single", text); });
  QObject::connect(multi, &QPlainTextEdit::textChanged, [multi] { report("multi", multi->toPlainText()); });

  window.show();
  window.activateWindow();
  const QString focus = options.value("focus");
  QWidget* focused = focus == "multi" ? static_cast<QWidget*>(multi) : focus == "password" && password ? password : single;
  focused->setFocus();
  // "ready" once the window is active and the field has the keyboard focus, so that keys
  // sent from then on reach the field (after 5 s regardless, for a desktop without a
  // window manager).
  auto* readiness = new QTimer(&window);
  QObject::connect(readiness, &QTimer::timeout, [readiness, focused, &window, started = QDateTime::currentMSecsSinceEpoch()] {
    const bool focusedNow = window.isActiveWindow() && focused->hasFocus();
    if (!focusedNow && QDateTime::currentMSecsSinceEpoch() - started < 5000) return;
    readiness->stop();
    std::printf("ready\n");
    std::fflush(stdout);
  });
  readiness->start(10);
  return QApplication::exec();
}
