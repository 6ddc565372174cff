#pragma once

#include <QMainWindow>

// The application's single window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    static QString windowTitleText();
};
