import { describe, expect, it } from "vitest";

import { parseCdi3 } from "./model-catalog";

describe("parseCdi3", () => {
  it.each<[string, unknown, unknown]>([
    ["null", null, []],
    ["a list", [], []],
    ["parameters not a list", { Parameters: {} }, []],
    [
      "no group ids: one ungrouped group",
      { Parameters: [{ Id: "ParamAngleX", Name: "Angle X" }, { Id: "ParamEyeLOpen" }] },
      [
        {
          id: "",
          label: "Ungrouped",
          parameters: [
            { id: "ParamAngleX", label: "Angle X" },
            { id: "ParamEyeLOpen", label: "ParamEyeLOpen" },
          ],
        },
      ],
    ],
    [
      "groups in the order of their first parameter; names, later ones winning",
      {
        ParameterGroups: [
          { Id: "Face", Name: "Face" },
          { Id: "Eyes", Name: "" },
          { Id: "Face", Name: "Head" },
          null,
          { Name: "no id" },
        ],
        Parameters: [
          { Id: "ParamEyeLOpen", GroupId: "Eyes", Name: "" },
          null,
          { Id: "", GroupId: "Face" },
          { Id: 5, GroupId: "Face" },
          { Id: "ParamAngleX", GroupId: "Face", Name: "Angle X" },
          { Id: "ParamArm", GroupId: "Arms" },
          { Id: "ParamEyeROpen", GroupId: "Eyes", Name: "Right eye" },
          { Id: "ParamLoose", GroupId: 3 },
        ],
      },
      [
        {
          id: "Eyes",
          label: "Eyes",
          parameters: [
            { id: "ParamEyeLOpen", label: "ParamEyeLOpen" },
            { id: "ParamEyeROpen", label: "Right eye" },
          ],
        },
        { id: "Face", label: "Head", parameters: [{ id: "ParamAngleX", label: "Angle X" }] },
        { id: "Arms", label: "Arms", parameters: [{ id: "ParamArm", label: "ParamArm" }] },
        { id: "", label: "Ungrouped", parameters: [{ id: "ParamLoose", label: "ParamLoose" }] },
      ],
    ],
  ])("%s", (_, value, groups) => expect(parseCdi3(value)).toEqual(groups));
});
