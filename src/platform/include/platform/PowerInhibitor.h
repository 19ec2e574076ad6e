#pragma once
#include <QString>

namespace platform {

// Keeps the machine from sleeping while it is held.
class PowerInhibitor {
  public:
    virtual ~PowerInhibitor() = default;
    // Takes the inhibitor (or keeps holding it); quietly does nothing where the system offers
    // none.
    virtual void acquire(const QString& reason) = 0;
    virtual void release() = 0;
    virtual bool held() const = 0;
};

} // namespace platform
