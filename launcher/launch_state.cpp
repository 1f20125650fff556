#include "launcher/launch_state.h"

LaunchState g_launchState;
