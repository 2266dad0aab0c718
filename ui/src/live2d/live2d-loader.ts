// Placeholder until its feature lands.
export {};
