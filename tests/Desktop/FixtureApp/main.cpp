// parlix-fixture-app: a window with a single-line and a multi-line text field, visible to
// accessibility, for the desktop tests that type into fields and read them back.
//
//   parlix-fixture-app [--focus single|multi] [--single TEXT] [--multi TEXT]
//
// Prints "ready" on standard output once the window is shown, then one JSON line each
// time a field's text changes: {"field":"single","text":"..."} (field "single" or "multi"),
// so a test can see what arrived without going through accessibility.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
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

  QObject::connect(single, &QLineEdit::textChanged, [](const QString& text) { report("single", text); });
  QObject::connect(multi, &QPlainTextEdit::textChanged, [multi] { report("multi", multi->toPlainText()); });

  window.show();
  window.activateWindow();
  (options.value("focus") == "multi" ? static_cast<QWidget*>(multi) : single)->setFocus();
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
