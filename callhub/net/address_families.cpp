#include "callhub/net/address_families.h"

bool system_ipv4 = true;
bool system_ipv6 = true;
