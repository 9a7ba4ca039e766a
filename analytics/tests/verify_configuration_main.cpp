// Prints the analytics configuration report of this build, exactly as the
// application's --verify-analytics-configuration mode does.
#include "analytics/analytics_runtime_configuration.h"

int main() {
    return tessaron::runAnalyticsConfigurationVerification();
}
