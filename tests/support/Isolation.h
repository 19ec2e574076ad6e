#pragma once
// The environment every test executable runs in, whoever starts it from whatever session: a
// private runtime folder and home, no sound server named by the caller, no system bus and no
// session bus to reach. Programs the tests start inherit it.
#include <QTemporaryDir>

class IsolatedEnvironment {
  public:
    IsolatedEnvironment();
    IsolatedEnvironment(const IsolatedEnvironment&) = delete;
    IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;
    QString home() const { return home_.path(); }
    QString runtime() const { return runtime_.path(); }

  private:
    QTemporaryDir home_;
    QTemporaryDir runtime_;
};
