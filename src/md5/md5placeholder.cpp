// Removed once the first digest sources arrive.
