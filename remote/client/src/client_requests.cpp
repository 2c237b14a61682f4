#include "pollwick/remote_client/client_requests.hpp"
