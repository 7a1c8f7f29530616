#pragma once

#include <QString>

// Writes a fresh self-signed certificate for 127.0.0.1 and localhost, and its
// key, as PEM files (key 0600). Used for HTTPS in tests and local trials.
bool writeSelfSignedCertificate(const QString &certificatePath, const QString &keyPath, int validDays = 30);
