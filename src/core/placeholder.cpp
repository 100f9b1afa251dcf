// Removed once the first engine sources arrive.
