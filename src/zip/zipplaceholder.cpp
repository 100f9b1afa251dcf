// Removed once the first archive sources arrive.
