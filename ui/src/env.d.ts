declare module "*.css?raw" {
  const text: string;
  export default text;
}

/** Base64 of the application icon (ICO), generated from assets/app.svg at build time. */
declare module "kestrune:app-icon" {
  const base64: string;
  export default base64;
}
