#pragma once

#include <QString>
#include <QUrl>

// The analytics stream the app reports to and where its collector is. The defaults come from
// the build's deployment settings.
struct MeasurementProtocolSettings {
  QString measurementId;
  QString apiSecret;
  QUrl collectorBase;  // batches go to "<base>/mp/collect"
  QString caFile;      // "" trusts the system's authorities

  static MeasurementProtocolSettings fromBuild();
};
