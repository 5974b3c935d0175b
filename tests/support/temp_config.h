// A fresh settings directory for one test: TARNLINK_CONFIG_DIR points at it while the
// object lives.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

namespace tarnlink::test {

// The constructor records whether TARNLINK_CONFIG_DIR was set and to what, then points it at the
// temporary directory; the destructor puts the old value back or unsets it. IniPath, WriteIni and
// ReadIni all work on Tarnlink.ini inside that directory.
class TempConfig {
public:
    TempConfig()
    {
        const char *old = std::getenv("TARNLINK_CONFIG_DIR");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TARNLINK_CONFIG_DIR", dir_.path().toLocal8Bit().constData(), 1);
    }
    ~TempConfig()
    {
        if (hadOld_)
            setenv("TARNLINK_CONFIG_DIR", old_.c_str(), 1);
        else
            unsetenv("TARNLINK_CONFIG_DIR");
    }
    QString IniPath() const { return dir_.path() + QStringLiteral("/Tarnlink.ini"); }
    void WriteIni(const QByteArray &bytes) const
    {
        QFile f(IniPath());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QByteArray ReadIni() const
    {
        QFile f(IniPath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
    std::string old_;
    // Tells an unset variable from one set to an empty string, which old_ alone cannot.
    bool hadOld_ = false;
};

} // namespace tarnlink::test
