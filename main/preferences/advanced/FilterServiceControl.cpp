/*
 * Hands each call of the pane's interface straight to the engine it refers to, moving both
 * completions along so that their later run is up to the engine; the adapter keeps no state.
 */
#include "main/preferences/advanced/FilterServiceControl.h"

#include "main/engines/FirewallEngine.h"

namespace quorvel::preferences {

void FirewallEngineControl::checkInstalledHelper() { engine_.checkInstalledHelper(); }

engines::FirewallEnforcementStatus FirewallEngineControl::status() const { return engine_.status(); }

bool FirewallEngineControl::canActivate() const { return engine_.canActivate(); }

void FirewallEngineControl::requestAuthorization(Completion completion) {
    engine_.requestAuthorization(std::move(completion));
}

void FirewallEngineControl::uninstallHelper(Completion completion) { engine_.uninstallHelper(std::move(completion)); }

}  // namespace quorvel::preferences
