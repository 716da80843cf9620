// The least a Qt window costs while nothing happens: a main window with a label, shown, idle. The
// baseline of the idle benchmark.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel("idle"));
    window.resize(1000, 700);
    window.show();
    return application.exec();
}
