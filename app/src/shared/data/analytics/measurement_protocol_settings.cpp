/*
 * Fills the four fields in declaration order, measurementId, apiSecret, collectorBase and caFile,
 * from the build's deployment constants read as UTF-8.
 */
#include "shared/data/analytics/measurement_protocol_settings.h"

#include "deployment_settings.h"

MeasurementProtocolSettings MeasurementProtocolSettings::fromBuild() {
  return {QString::fromUtf8(deployment::analyticsMeasurementId),
          QString::fromUtf8(deployment::analyticsApiSecret),
          QUrl(QString::fromUtf8(deployment::analyticsCollectorBase)),
          QString::fromUtf8(deployment::analyticsCaFile)};
}
