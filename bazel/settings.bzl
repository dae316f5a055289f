"""The settings of carray-embed's build under Bazel."""

def _setting_impl(ctx):
    return [CarraySettingInfo(value = ctx.build_setting_value)]

CarraySettingInfo = provider(
    doc = "The value of one of carray's build settings.",
    fields = ["value"],
)

# A yes-or-no setting given on the command line, --@carray//bazel:<name>=true; a rule of its own
# so that carray needs no other repository.
bool_setting = rule(
    implementation = _setting_impl,
    build_setting = config.bool(flag = True),
)
