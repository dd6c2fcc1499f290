// Type-checks consumer.ts against the built package (HALVERD_CLIENT_DIST, else ../../dist) with
// the locked compiler, as a dashboard project would import it.
import path from "node:path";
import { createRequire } from "node:module";

const here = import.meta.dirname;
const dist = process.env.HALVERD_CLIENT_DIST ?? path.join(here, "..", "..", "dist");
const ts = createRequire(import.meta.url)("typescript");

const program = ts.createProgram([path.join(here, "consumer.ts")], {
  strict: true,
  exactOptionalPropertyTypes: true,
  noEmit: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ES2022,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  lib: ["lib.es2022.d.ts", "lib.dom.d.ts", "lib.dom.iterable.d.ts"],
  types: [],
  paths: { "@halverd/page": [path.join(dist, "index.d.ts")] },
});
const diagnostics = ts.getPreEmitDiagnostics(program);
for (const diagnostic of diagnostics) {
  const where = diagnostic.file
    ? `${path.basename(diagnostic.file.fileName)}:${diagnostic.file.getLineAndCharacterOfPosition(diagnostic.start).line + 1}: `
    : "";
  console.error(where + ts.flattenDiagnosticMessageText(diagnostic.messageText, "\n"));
}
console.log(diagnostics.length ? `${diagnostics.length} type errors` : "the declarations type-check a dashboard's use");
process.exit(diagnostics.length ? 1 : 0);
