#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A fresh home for the programs a test starts: HOME, the XDG folders and
// the runtime directory all point into one temporary directory, so that
// tests never touch the real user's files or meet a running client.
class TestEnvironment
{
public:
    TestEnvironment();

    bool isValid() const { return m_dir.isValid(); }
    QString home() const { return m_dir.path(); }
    QString dataDirectory() const; // ~/Documents/Mirabold/
    QString configPath() const;
    QString logPath() const;
    QString runtimeDirectory() const;

    QProcessEnvironment processEnvironment() const;

    // Points this process at the same home (for in-process code that reads
    // the environment, such as the single-instance socket path).
    void applyToCurrentProcess() const;

    static QString programPath(const QString &name);

private:
    QTemporaryDir m_dir;
};
