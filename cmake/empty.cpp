// Placeholder for a library whose first module has not landed yet.
